include(CMakePackageConfigHelpers)

install(TARGETS zelmcommon EXPORT zelmcommonTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/common DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zelmcommonTargets NAMESPACE zelmcommon:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmcommon)

configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zelmcommonConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/zelmcommonConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmcommon)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zelmcommonConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelmcommonConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/zelmcommonConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelmcommon)

# The pkg-config file finds the prefix from its own place, so an install made elsewhere with
# `cmake --install --prefix` still names its own directories.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ZELM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH ZELM_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" ZELM_PC_UP "${ZELM_PC_UP}")
    set(ZELM_PC_PREFIX "\${pcfiledir}/${ZELM_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(ZELM_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(ZELM_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zelmcommon.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zelmcommon.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelmcommon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
