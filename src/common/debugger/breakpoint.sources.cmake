list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/breakpointinstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/breakpointtype.cpp)
