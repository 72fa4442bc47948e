# Sockets: the stand-in for the OS socket interface under the network classes.
list(APPEND ZELM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/netsocket.cpp)
