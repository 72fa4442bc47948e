# The VRML 2.0 reader: character reader, field readers, node registries, the nine nodes and the
# mesh generator.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vrml2parserexception.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parseinterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nodeparsable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nodeparser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/appearancenode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boxnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/coordinateprop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/groupnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/indexedfacesetnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inlinenode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shapenode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/switchnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transformnode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meshgen.cpp)
