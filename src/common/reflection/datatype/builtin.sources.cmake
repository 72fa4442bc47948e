list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/defaultdatatypeserializer.cpp)
