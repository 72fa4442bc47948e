zelm_add_test(thread_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp)
