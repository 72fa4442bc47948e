list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peerreport.cpp)
