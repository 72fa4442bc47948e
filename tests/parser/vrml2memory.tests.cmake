zelm_add_test(vrml2_memory_test ${CMAKE_CURRENT_LIST_DIR}/vrml2_inlinememory_test.cpp)
