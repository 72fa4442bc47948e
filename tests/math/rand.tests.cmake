zelm_add_test(rand_test ${CMAKE_CURRENT_LIST_DIR}/rand_test.cpp)
