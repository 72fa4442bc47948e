zelm_add_test(logging_test ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp)
