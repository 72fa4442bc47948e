# The exception family, call-stack capture and the message box.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/exception.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exceptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exceptionmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/callstack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zmessagebox.cpp)
