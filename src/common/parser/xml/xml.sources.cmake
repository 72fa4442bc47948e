# The XML reader: node model, parser, tree builder, tree reader and writer.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/xmlnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmlnodearena.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmlparser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmltextconversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmltreebuilder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmltreereader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmlwriter.cpp)
