zelm_add_test(debuggersoak_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
