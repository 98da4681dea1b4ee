# What an install gives users. By default: the plugin, the harness and its
# headers in a folder of the project's own, the transcript command and the
# conformance report (conformance/) with their manual pages (man/), a CMake
# package and the harness's pkg-config file; never a libtrelm, so that an
# install into a prefix that has a host leaves it as it is:
#
#   bin/                         quillstone_transcript quillstone_conformance
#   lib/                         quillstone_probe.so libquillstone_probe_harness.a
#   include/quillstone_probe/    test.h testshared.h host_adapter.h quillstone_probe.h
#   lib/cmake/quillstone_probe/  the package, find_package(quillstone_probe): its
#                                targets, how it finds and reads its host
#                                (quillstone_probe_find_host.cmake,
#                                quillstone_probe_contract.cmake), and
#                                quillstone_probe_add_transcript_test
#                                (quillstone_probe_transcript.cmake)
#   lib/pkgconfig/               quillstone_probe_harness.pc (Requires: trelm)
#   share/man/                   man1/quillstone_transcript.1 man1/quillstone_conformance.1
#                                man3/quillstone_probe_host_adapter.3 man7/quillstone_probe.7
#
# Built without a host adapter there is no harness: none of its files, no
# quillstone_conformance and no page of it.
#
# With `cmake --install <build> --component host`, built on the stand-in
# host (no QSP_HOST_PREFIX), that host, for users who have none:
#
#   lib/                         libtrelm.so libtrelm.so.1 libtrelm.so.1.0.0
#   include/quillstone_probe/trelm/  trelm.h trelm_contract.h trelm_hook_kinds.h
#                                trelm_portable.h trelm_testing.h
#   lib/cmake/quillstone_probe/  quillstone_probeHostTargets.cmake
#   lib/pkgconfig/               trelm.pc
#
# Built against QSP_HOST_PREFIX, the package records that prefix and finds
# the host there again (or where QUILLSTONE_PROBE_HOST_PREFIX says), and
# the harness's pkg-config file names that host's header folder and
# library rather than requiring trelm.
#
# Two more components are the tests' own, which a test installs to build
# the project against as a host installed elsewhere (tests/install), never
# a default install: contract_host, the contract-only host (lib/libtrelm.so*,
# include/trelm.h trelm_contract.h contract_host.h), and other_host,
# libtrelm 2 (lib/<architecture>/libtrelm.so.2*, include/trelm2/trelm.h).
include(CMakePackageConfigHelpers)

set(qsp_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quillstone_probe)
set(qsp_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/quillstone_probe)
set(qsp_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# pkg-config files, their prefix the one the install is made into (so
# that every path they give is plain; pkg-config --define-prefix reads a
# moved install): qsp_install_pc(<name> [<install() options>...]).
set(qsp_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
set(qsp_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(qsp_pc_prefix "@qsp_pc_prefix@")  # left for the install to fill in
function(qsp_install_pc name)
    set(template ${PROJECT_BINARY_DIR}/${name}.pc.in)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${template} @ONLY)
    install(CODE "set(qsp_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
        configure_file(\"${template}\" \"${PROJECT_BINARY_DIR}/pc/${name}.pc\" @ONLY)
        file(INSTALL \"${PROJECT_BINARY_DIR}/pc/${name}.pc\"
            DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${qsp_pkgconfig_dir}\")" ${ARGN})
endfunction()

# The host the harness and its adapter are built for: by name, and by the
# fingerprint of the contract as its trelm.h declares it
# (cmake/quillstone_probe_contract.cmake), which the package and the
# harness's pkg-config file hold, so that neither serves a host whose
# contract differs. The stand-in's trelm.pc has a version of its own for it.
include(${PROJECT_SOURCE_DIR}/cmake/check_host.cmake)
qsp_contract_declarations(qsp_contract_names qsp_unused)
set(qsp_trelm_pc_version ${QSP_TRELM_VERSION}-quillstone_probe_stand_in)
if(QSP_HOST_PREFIX)
    set(qsp_recorded_host "the libtrelm under ${qsp_host_prefix}")
    quillstone_probe_contract_fingerprint(qsp_host_fingerprint "${qsp_contract_names}"
        ${QSP_HOST_INCLUDE_DIR})
    cmake_path(GET QSP_HOST_LIBRARY PARENT_PATH qsp_host_libdir)
    set(qsp_pc_requires "")
    set(qsp_pc_host_cflags " -I${QSP_HOST_INCLUDE_DIR}")
    set(qsp_pc_host_libs " ${QSP_HOST_LIBRARY} -Wl,-rpath,${qsp_host_libdir}")
else()
    set(qsp_recorded_host "the stand-in libtrelm of quillstone_probe")
    quillstone_probe_contract_fingerprint(qsp_host_fingerprint "${qsp_contract_names}"
        ${PROJECT_SOURCE_DIR}/src/public ${PROJECT_SOURCE_DIR}/src/contract)
    set(qsp_pc_requires "trelm = ${qsp_trelm_pc_version}")
    set(qsp_pc_host_cflags "")
    set(qsp_pc_host_libs "")
endif()

# The default install; the harness, with the host adapter in it, when
# there is one.
set(qsp_built_for_host "plugin was")
if(TARGET qsp_harness)
    set(qsp_built_for_host "harness and host adapter were")
    install(TARGETS qsp_harness qsp_test_program EXPORT quillstone_probe_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${qsp_include_dir}
        FILE_SET plugin_header DESTINATION ${qsp_include_dir})
    qsp_install_pc(quillstone_probe_harness)
endif()
install(TARGETS quillstone_probe EXPORT quillstone_probe_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS quillstone_transcript EXPORT quillstone_probe_targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT quillstone_probe_targets
    NAMESPACE quillstone_probe::
    FILE quillstone_probeTargets.cmake
    DESTINATION ${qsp_package_dir})

# The host the package's quillstone_probe::trelm stands for: the one this
# build was made against, when it was one installed elsewhere.
if(QSP_HOST_PREFIX)
    set(qsp_recorded_host_prefix ${qsp_host_prefix})
else()
    set(qsp_recorded_host_prefix "")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quillstone_probeConfig.cmake.in
    ${PROJECT_BINARY_DIR}/quillstone_probeConfig.cmake
    INSTALL_DESTINATION ${qsp_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quillstone_probeConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/quillstone_probeConfig.cmake
    ${PROJECT_BINARY_DIR}/quillstone_probeConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/quillstone_probe_find_host.cmake
    ${PROJECT_SOURCE_DIR}/cmake/quillstone_probe_contract.cmake
    ${PROJECT_SOURCE_DIR}/cmake/quillstone_probe_transcript.cmake
    DESTINATION ${qsp_package_dir})

# The stand-in host, only when asked for: --component host.
if(NOT QSP_HOST_PREFIX)
    install(TARGETS trelm trelm_headers EXPORT quillstone_probe_host
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host EXCLUDE_FROM_ALL
        FILE_SET HEADERS DESTINATION ${qsp_include_dir}/trelm COMPONENT host EXCLUDE_FROM_ALL)
    install(EXPORT quillstone_probe_host
        NAMESPACE quillstone_probe::
        FILE quillstone_probeHostTargets.cmake
        DESTINATION ${qsp_package_dir}
        COMPONENT host EXCLUDE_FROM_ALL)
    qsp_install_pc(trelm COMPONENT host EXCLUDE_FROM_ALL)
endif()
