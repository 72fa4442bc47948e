# Breakpoint conditions: the formula values that read an object type's variables.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/debuggervariableaccessor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/debuggervariableresolver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/referenceddebuggermathvalue.cpp)
