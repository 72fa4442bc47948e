zelm_add_test(reflection_builtin_test
    ${CMAKE_CURRENT_LIST_DIR}/builtindatatypes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatypeserializer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/builtinmembers_test.cpp)
target_include_directories(reflection_builtin_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
