# Threads, kernel locks, stack walking and the message box stand-in.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nativethread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nativemutex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nativesemaphore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stackwalker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messagebox.cpp)

# Stack walking uses the libbacktrace that ships with GCC (libgcc-N-dev); its header lies in
# the compiler's private include directory beside the archive.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
    OUTPUT_VARIABLE ZELM_LIBBACKTRACE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${ZELM_LIBBACKTRACE}" OR NOT EXISTS "${ZELM_LIBBACKTRACE}")
    execute_process(COMMAND gcc -print-file-name=libbacktrace.a
        OUTPUT_VARIABLE ZELM_LIBBACKTRACE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT IS_ABSOLUTE "${ZELM_LIBBACKTRACE}" OR NOT EXISTS "${ZELM_LIBBACKTRACE}")
    message(FATAL_ERROR "libbacktrace.a not found (it comes with GCC's libgcc-dev package)")
endif()
get_filename_component(ZELM_LIBBACKTRACE_DIR "${ZELM_LIBBACKTRACE}" DIRECTORY)
find_path(ZELM_LIBBACKTRACE_INCLUDE backtrace.h HINTS "${ZELM_LIBBACKTRACE_DIR}/include" NO_DEFAULT_PATH)
if(NOT ZELM_LIBBACKTRACE_INCLUDE)
    message(FATAL_ERROR "backtrace.h not found beside ${ZELM_LIBBACKTRACE}")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/stackwalker.cpp PROPERTIES
    INCLUDE_DIRECTORIES "${ZELM_LIBBACKTRACE_INCLUDE}")
list(APPEND ZELM_PRIVATE_LIBS "${ZELM_LIBBACKTRACE}")

# Call stacks demangle with the C++ runtime's own demangler in its callback form, which takes
# no heap memory; only the static runtime archive has that entry. Its symbols stay inside.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libsupc++.a
    OUTPUT_VARIABLE ZELM_LIBSUPCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${ZELM_LIBSUPCXX}" OR NOT EXISTS "${ZELM_LIBSUPCXX}")
    execute_process(COMMAND g++ -print-file-name=libsupc++.a
        OUTPUT_VARIABLE ZELM_LIBSUPCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT IS_ABSOLUTE "${ZELM_LIBSUPCXX}" OR NOT EXISTS "${ZELM_LIBSUPCXX}")
    message(FATAL_ERROR "libsupc++.a not found (it comes with GCC's libstdc++-dev package)")
endif()
# Only the demangler's object is taken (the rest of the archive is the exception runtime, which
# must stay the shared one), in an archive of its own whose symbols are kept out of the exports.
set(ZELM_DEMANGLE_DIR ${CMAKE_BINARY_DIR}/zelm-demangle)
file(MAKE_DIRECTORY ${ZELM_DEMANGLE_DIR})
execute_process(COMMAND ${CMAKE_AR} x ${ZELM_LIBSUPCXX} cp-demangle.o WORKING_DIRECTORY ${ZELM_DEMANGLE_DIR}
    RESULT_VARIABLE ZELM_DEMANGLE_EXTRACT)
if(NOT ZELM_DEMANGLE_EXTRACT EQUAL 0 OR NOT EXISTS ${ZELM_DEMANGLE_DIR}/cp-demangle.o)
    message(FATAL_ERROR "the demangler object was not found in ${ZELM_LIBSUPCXX}")
endif()
file(REMOVE ${ZELM_DEMANGLE_DIR}/libzelmdemangle.a)
execute_process(COMMAND ${CMAKE_AR} rcs libzelmdemangle.a cp-demangle.o WORKING_DIRECTORY ${ZELM_DEMANGLE_DIR})
list(APPEND ZELM_PRIVATE_LIBS "${ZELM_DEMANGLE_DIR}/libzelmdemangle.a" "-Wl,--exclude-libs,libzelmdemangle.a")
