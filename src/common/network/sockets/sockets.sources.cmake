list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hostaddress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcpsocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wakesocket.cpp)
