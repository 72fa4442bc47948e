zelm_add_test(md5builder_test ${CMAKE_CURRENT_LIST_DIR}/md5builder_test.cpp)
