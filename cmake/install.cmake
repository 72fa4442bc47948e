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

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zelmcommon.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zelmcommon.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelmcommon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
