# Every public header compiles alone: one translation unit per header that includes only it,
# compiled as a consumer compiles (C++20, none of the library's private definitions). Beside
# them, translation units under uses/ that include one header and use its templates, for
# headers whose templates need more than their own declarations once instantiated.
file(GLOB_RECURSE ZELM_PUBLIC_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/include/common/*.h)
list(SORT ZELM_PUBLIC_HEADERS)
set(ZELM_HEADER_CHECK_FLAGS -std=c++20 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/include -fsyntax-only)
foreach(header IN LISTS ZELM_PUBLIC_HEADERS)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/publicheaders/${header}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
    add_test(NAME PublicHeader.${header} COMMAND ${CMAKE_CXX_COMPILER} ${ZELM_HEADER_CHECK_FLAGS} ${unit})
    set_tests_properties(PublicHeader.${header} PROPERTIES LABELS headers TIMEOUT 120)
endforeach()
file(GLOB ZELM_HEADER_USES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/uses/*.cpp)
foreach(unit IN LISTS ZELM_HEADER_USES)
    get_filename_component(name ${unit} NAME_WE)
    add_test(NAME PublicHeaderUse.${name} COMMAND ${CMAKE_CXX_COMPILER} ${ZELM_HEADER_CHECK_FLAGS} ${unit})
    set_tests_properties(PublicHeaderUse.${name} PROPERTIES LABELS headers TIMEOUT 120)
endforeach()
