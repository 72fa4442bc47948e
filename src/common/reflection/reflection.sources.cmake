list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/reflectioninterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/datatypebase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/datatypemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/defaultdatatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/stringconversionfunctions.cpp)
