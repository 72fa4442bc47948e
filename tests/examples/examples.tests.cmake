# The examples in examples/ are built against the installed package and run, the debugger
# client script against the example debugging host; the guide's pages must show their text.
find_package(Python3 COMPONENTS Interpreter)
set(ZELM_EXAMPLES_PYTHON "${Python3_EXECUTABLE}")
if(NOT ZELM_EXAMPLES_PYTHON)
    set(ZELM_EXAMPLES_PYTHON "python3-not-found")
endif()
add_test(NAME InstalledPackage.Examples
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/examples
        -DWORK_DIR=${CMAKE_BINARY_DIR}/examples-check -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
        -DCXX_FLAGS=${CMAKE_CXX_FLAGS} -DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS} -DPYTHON=${ZELM_EXAMPLES_PYTHON}
        -P ${CMAKE_CURRENT_LIST_DIR}/run_examples.cmake)
set_tests_properties(InstalledPackage.Examples PROPERTIES TIMEOUT 300 LABELS examples)

add_test(NAME Guide.PagesShowTheExamples
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/check_guide.cmake)
set_tests_properties(Guide.PagesShowTheExamples PROPERTIES LABELS examples)
