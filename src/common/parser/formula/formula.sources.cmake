# The formula language: node model, constant, operator and untyped nodes, the expression parser.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/expression.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mathvalue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/untypedmathvalue.cpp)
