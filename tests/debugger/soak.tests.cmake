zelm_add_test(debuggersoak_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
zelm_add_test(debuggerslowpeer_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/slowpeer_test.cpp)
zelm_add_test(debuggerwakeup_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/wakeup_test.cpp)
