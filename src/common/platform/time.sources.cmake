list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/time.cpp
    ${CMAKE_CURRENT_LIST_DIR}/endian.cpp
    ${CMAKE_CURRENT_LIST_DIR}/securerandom.cpp)
