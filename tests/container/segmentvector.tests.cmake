zelm_add_test(segmentvector_test ${CMAKE_CURRENT_LIST_DIR}/segmentvector_test.cpp)
