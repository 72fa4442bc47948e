list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sharedptr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library.cpp)
