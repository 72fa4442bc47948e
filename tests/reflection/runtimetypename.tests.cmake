zelm_add_test(runtimetypename_test ${CMAKE_CURRENT_LIST_DIR}/runtimetypename_test.cpp)
