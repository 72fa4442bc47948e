list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bufferedstream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/directoryexceptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filestream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filesystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fullpath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sectionedstream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream.cpp)
