# Installs the built library into a scratch prefix, builds the consumer against the installed
# package the way the README says (MODE cmake: find_package; MODE pkg-config: the compiler with
# pkg-config's flags and a run path) and runs it.
if(NOT MODE)
    set(MODE cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../support/installedpackage.cmake)
set(prefix ${WORK_DIR}/prefix)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")

if(MODE STREQUAL "cmake")
    zelm_build_against_install()
    set(program ${WORK_DIR}/build/consumer)
elseif(MODE STREQUAL "pkg-config")
    zelm_install_into_prefix()
    if(NOT PKG_CONFIG)
        message(FATAL_ERROR "pkg-config is needed for this test and was not found")
    endif()
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zelmcommon OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "pkg-config found no zelmcommon in $ENV{PKG_CONFIG_PATH}: ${rc}")
    endif()
    execute_process(COMMAND ${PKG_CONFIG} --variable=libdir zelmcommon OUTPUT_VARIABLE libdir
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    file(MAKE_DIRECTORY ${WORK_DIR}/build)
    set(program ${WORK_DIR}/build/consumer)
    execute_process(COMMAND ${CXX_COMPILER} ${cxx_flags} ${SOURCE_DIR}/main.cpp -o ${program} ${flags}
        -Wl,-rpath,${libdir} ${linker_flags} RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "building the consumer with `pkg-config --cflags --libs zelmcommon` failed: ${rc}")
    endif()
else()
    message(FATAL_ERROR "MODE must be cmake or pkg-config, not \"${MODE}\"")
endif()

execute_process(COMMAND ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(rc OR NOT out MATCHES "consumer ok")
    message(FATAL_ERROR "the consumer failed: ${rc}")
endif()
