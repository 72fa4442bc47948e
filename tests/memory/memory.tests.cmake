zelm_add_test(memory_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/allocator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/freelistallocator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sharedptr_test.cpp)
