list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/binaryserializestorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serializeexception.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serializestorage.cpp)
