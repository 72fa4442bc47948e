# Formula calls of datatype member functions: the member-function call nodes.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/datatypefunctionmathvalue.cpp)
