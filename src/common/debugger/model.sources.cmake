# The debugged model: modules, object groups, types and instances, variables and history.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/historyentry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modulelink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objectgroup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objectinstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objecttype.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variableinstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variabletype.cpp)
# Its requests: attaching to modules, variables, watches and history, and the server's module table.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gethistorymsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/getvariablemsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/moduleconnectmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/moduledisconnectmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/moduleregistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setvariablemsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setwatchesmsghandler.cpp)
