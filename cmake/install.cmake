# What an install gives users: the host layer's library (with the
# inspection header tests of it may use), the harness, the plugin, their
# headers in folders of the project's own, the transcript command, a CMake
# package and pkg-config files.
#
#   bin/quillstone_transcript
#   lib/libtrelm.so*, lib/libquillstone_probe_harness.a, lib/quillstone_probe.so
#   include/quillstone_probe/        test.h testshared.h quillstone_probe.h
#   include/quillstone_probe/trelm/  trelm.h trelm_portable.h trelm_testing.h
#   lib/cmake/quillstone_probe/      the package: find_package(quillstone_probe)
#   lib/pkgconfig/                   trelm.pc quillstone_probe_harness.pc
include(CMakePackageConfigHelpers)

set(qsp_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quillstone_probe)
set(qsp_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/quillstone_probe)

install(TARGETS qsp_harness qsp_test_program EXPORT quillstone_probe_targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${qsp_include_dir}
    FILE_SET plugin_header DESTINATION ${qsp_include_dir})
install(TARGETS quillstone_probe EXPORT quillstone_probe_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS quillstone_transcript EXPORT quillstone_probe_targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT QSP_HOST_PREFIX)
    install(TARGETS trelm trelm_headers EXPORT quillstone_probe_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${qsp_include_dir}/trelm)
endif()

install(EXPORT quillstone_probe_targets
    NAMESPACE quillstone_probe::
    FILE quillstone_probeTargets.cmake
    DESTINATION ${qsp_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quillstone_probeConfig.cmake.in
    ${PROJECT_BINARY_DIR}/quillstone_probeConfig.cmake
    INSTALL_DESTINATION ${qsp_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quillstone_probeConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/quillstone_probeConfig.cmake
    ${PROJECT_BINARY_DIR}/quillstone_probeConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/quillstone_probe_transcript.cmake
    DESTINATION ${qsp_package_dir})

# pkg-config files, with paths relative to the file, so that an install
# can be moved.
set(qsp_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
set(qsp_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
file(RELATIVE_PATH qsp_pc_prefix_from_pcdir
    "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
set(qsp_pc_files quillstone_probe_harness)
if(NOT QSP_HOST_PREFIX)
    list(APPEND qsp_pc_files trelm)
endif()
foreach(pc IN LISTS qsp_pc_files)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
