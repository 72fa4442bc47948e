# Network streams: streams the host reads whose bytes the client supplies, and their requests.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/networkstream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/networkstreamanswermsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/networkstreamderegistermsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/networkstreamregistermsghandler.cpp)
