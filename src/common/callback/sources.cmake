list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/assertcallback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/callbackallocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mathcallback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memorycallback.cpp)
