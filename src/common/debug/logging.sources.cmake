list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/logrecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logreporter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logmanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ratelimitedlog.cpp)
