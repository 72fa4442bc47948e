# Formula calls of host functions: the function environment and the call nodes.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/functionenvironment.cpp)
