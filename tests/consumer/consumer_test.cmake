find_program(ZELM_PKG_CONFIG pkg-config)
foreach(mode cmake pkg-config)
    add_test(NAME InstalledPackage.Consumer.${mode}
        COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/consumer-check/${mode} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DCXX_FLAGS=${CMAKE_CXX_FLAGS} -DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
            -DPKG_CONFIG=${ZELM_PKG_CONFIG} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
    set_tests_properties(InstalledPackage.Consumer.${mode} PROPERTIES TIMEOUT 300)
endforeach()
