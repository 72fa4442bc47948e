zelm_add_test(vec_test ${CMAKE_CURRENT_LIST_DIR}/vec_test.cpp)
