zelm_add_test(reflectionfunction_test
    ${CMAKE_CURRENT_LIST_DIR}/functiondeclarationmanager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/functionargumentlist_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/functionregistrar_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memberfunctioninvoker_test.cpp)
target_include_directories(reflectionfunction_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
