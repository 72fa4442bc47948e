list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/reflectioninterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/datatypebase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/datatypemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/defaultdatatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/defaultvectordatatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/defaultstringdatatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/defaultcontainerdatatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/defaultcompoundcontainerdatatypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/containermembersclearpushback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/containermemberssizeget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/containermemberssetremove.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatype/stringconversionfunctions.cpp)
