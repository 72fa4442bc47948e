# Installs the built library into a scratch prefix, builds the consumer against the installed
# package and runs it.
include(${CMAKE_CURRENT_LIST_DIR}/../support/installedpackage.cmake)
zelm_build_against_install()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(rc OR NOT out MATCHES "consumer ok")
    message(FATAL_ERROR "the consumer failed: ${rc}")
endif()
