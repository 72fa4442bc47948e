list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/clientinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identityreplymsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutexgate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placeholdermsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requestfields.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rpchelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rpcmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcpconnectionlayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcppacketreceivehandler.cpp)
