list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/network.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reactor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputhandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcppacketsendhandler.cpp)
