zelm_add_test(thread_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp)
# Rounds of the library's threads, pools and debugging server beside busy threads: no host call
# after closeLibrary.
zelm_add_test(afterclose_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/afterclose_test.cpp)
