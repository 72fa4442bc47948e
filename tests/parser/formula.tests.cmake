zelm_add_test(formula_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/formula_nodes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formula_untyped_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formula_parser_test.cpp)
target_include_directories(formula_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
