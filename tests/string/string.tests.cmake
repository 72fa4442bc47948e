zelm_add_test(string_test ${CMAKE_CURRENT_LIST_DIR}/string_test.cpp)
