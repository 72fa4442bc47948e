list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/allocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/allocatorcaptured.cpp
    ${CMAKE_CURRENT_LIST_DIR}/defaultallocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/freelistallocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memorymanaged.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outofmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stlallocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/threadsafeallocator.cpp)
