zelm_add_test(exception_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/exception_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exceptioncallstack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exceptionmessagebox_test.cpp)

# Two copies of one module under different names, which the loader places one after the other
# where the first was: the call-stack tests load them in turn.
foreach(copy first second)
    add_library(zelm_callstack_${copy} MODULE ${CMAKE_CURRENT_LIST_DIR}/callstackmodule.cpp)
    target_link_libraries(zelm_callstack_${copy} PRIVATE zelmcommon)
    target_compile_options(zelm_callstack_${copy} PRIVATE -g0)
    add_dependencies(exception_test zelm_callstack_${copy})
endforeach()
target_compile_definitions(exception_test PRIVATE
    ZELM_CALLSTACK_MODULE_FIRST="$<TARGET_FILE:zelm_callstack_first>"
    ZELM_CALLSTACK_MODULE_SECOND="$<TARGET_FILE:zelm_callstack_second>")
target_link_libraries(exception_test PRIVATE ${CMAKE_DL_LIBS})
