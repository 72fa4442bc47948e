# Installs the built library into a scratch prefix, builds examples/ against the installed package
# and runs each example; the debugger client script drives the example debugging host.
include(${CMAKE_CURRENT_LIST_DIR}/../support/installedpackage.cmake)
zelm_build_against_install(-Wall -Wextra -Werror)

# run(name expected-text command...): the command must succeed and print expected-text.
function(run name expected)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
    message(STATUS "${name}:\n${out}${err}")
    if(rc OR NOT out MATCHES "${expected}")
        message(FATAL_ERROR "the ${name} example failed: ${rc}")
    endif()
endfunction()

run(host "host example ok" ${WORK_DIR}/build/host)
run(datatypes "datatypes example ok" ${WORK_DIR}/build/datatypes)
run(mesh "mesh example ok" ${WORK_DIR}/build/mesh ${SOURCE_DIR}/mesh/scene.wrl)
if(NOT EXISTS "${PYTHON}")
    message(FATAL_ERROR "the debugger client needs python3, which was not found")
endif()
# The client drives the debugging host; its packets must be those the protocol page shows.
run(debugger "conversation matches the run" ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_conversation.py
    ${SOURCE_DIR}/debugclient.py ${WORK_DIR}/build/debughost ${SOURCE_DIR}/../docs/protocol.md)
