list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cfunction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/functionargumentlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/functiondeclarationmanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/functionregistrar.cpp)
