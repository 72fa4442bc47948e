# Breakpoints: the types a module declares and the instances an object type holds.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/breakpointinstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/breakpointtype.cpp)
# Their requests: breakpoints, conditions, break flags, stepping and continuing.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/continuemsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/makestepmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointclientmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointconditionmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointmsghandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setbreakpointobjectinstancemsghandler.cpp)
