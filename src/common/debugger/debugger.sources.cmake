# Transport: the TCP connection layer and the receiver of length-prefixed packets.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tcpconnectionlayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcppacketreceivehandler.cpp)
# Session: a connection's client record and the client's identification.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/clientinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identityreplymsghandler.cpp)
# Remote calls: the call request and the thread that runs the calls.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rpchelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rpcmsghandler.cpp)
# Core: the server, the gate that holds AI threads, and what every request handler shares.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mutexgate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placeholdermsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requestfields.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requesthandlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server.cpp)
