zelm_add_test(containers_test ${CMAKE_CURRENT_LIST_DIR}/containers_test.cpp)
