list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/streamids.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messagebuilder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messagereader.cpp)
