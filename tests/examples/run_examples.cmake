# Installs the built library into a scratch prefix, builds examples/ against the installed package
# and runs each example; the debugger client script drives the example debugging host.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
    OUTPUT_QUIET RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "install failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} -Wall -Wextra -Werror" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "configuring the examples failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "building the examples failed: ${rc}")
endif()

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
run(debugger "debugger client ok" ${PYTHON} ${SOURCE_DIR}/debugclient.py --host ${WORK_DIR}/build/debughost)
