list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/floattext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/initcounter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/referencecounted.cpp)
