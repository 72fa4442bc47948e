# Shared by the scripts that build programs against the installed package:
# zelm_install_into_prefix(): installs BUILD_DIR into a fresh WORK_DIR/prefix.
# zelm_build_against_install(): installs BUILD_DIR into WORK_DIR/prefix, then configures and builds
# SOURCE_DIR in WORK_DIR/build with the compiler and flags of the tree (plus any extra CXX flags given).
function(zelm_install_into_prefix)
    file(REMOVE_RECURSE ${WORK_DIR})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
        OUTPUT_QUIET RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "install into ${WORK_DIR}/prefix failed: ${rc}")
    endif()
endfunction()

function(zelm_build_against_install)
    list(JOIN ARGN " " extraFlags)
    zelm_install_into_prefix()
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${extraFlags}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "configuring ${SOURCE_DIR} against the installed package failed: ${rc}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "building ${SOURCE_DIR} against the installed package failed: ${rc}")
    endif()
endfunction()
