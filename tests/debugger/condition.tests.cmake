zelm_add_test(debuggercondition_test ${CMAKE_CURRENT_LIST_DIR}/condition_test.cpp)
