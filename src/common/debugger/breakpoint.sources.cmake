list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/breakpointinstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/breakpointtype.cpp)
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/continuemsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/makestepmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointclientmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointconditionmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointobjectinstancemsghandler.cpp)
