list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/historyentry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modulelink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objectgroup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objectinstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objecttype.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variableinstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variabletype.cpp)
