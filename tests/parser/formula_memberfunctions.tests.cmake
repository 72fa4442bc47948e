zelm_add_test(formula_memberfunction_test
    ${CMAKE_CURRENT_LIST_DIR}/formula_memberfunction_test.cpp)
target_include_directories(formula_memberfunction_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
