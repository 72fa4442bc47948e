zelm_add_test(formula_function_test
    ${CMAKE_CURRENT_LIST_DIR}/formula_function_test.cpp)
target_include_directories(formula_function_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
