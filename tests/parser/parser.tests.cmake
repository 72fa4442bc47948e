zelm_add_test(parserexception_test ${CMAKE_CURRENT_LIST_DIR}/parserexception_test.cpp)
