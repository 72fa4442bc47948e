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
