# A second module beside the library and the test executable, built with default visibility
# as a host's plug-in may be: it registers datatypes through its own slots.
add_library(zelm_reflection_testmodule SHARED ${CMAKE_CURRENT_LIST_DIR}/testmodule/testmodule.cpp)
target_link_libraries(zelm_reflection_testmodule PRIVATE zelmcommon)
set_target_properties(zelm_reflection_testmodule PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)

zelm_add_test(reflection_test
    ${CMAKE_CURRENT_LIST_DIR}/datatypemanager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datatypes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reflectionunload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stringconversion_test.cpp)
target_link_libraries(reflection_test PRIVATE zelm_reflection_testmodule)
target_include_directories(reflection_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
