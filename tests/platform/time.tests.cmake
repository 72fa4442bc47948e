zelm_add_test(time_test ${CMAKE_CURRENT_LIST_DIR}/time_test.cpp)
