zelm_add_test(threadpool_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/threadpool_test.cpp)
