list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/assert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/debugrendercallback.cpp)
