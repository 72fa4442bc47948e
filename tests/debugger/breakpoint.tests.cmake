zelm_add_test(debuggerholding_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/holding_test.cpp)
zelm_add_test(debuggerbreakpoint_test ${CMAKE_CURRENT_LIST_DIR}/breakpoint_test.cpp)
zelm_add_test(debuggerconditionmemory_test ${CMAKE_CURRENT_LIST_DIR}/conditionmemory_test.cpp)
zelm_add_test(debuggerhitmemory_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/hitmemory_test.cpp)
