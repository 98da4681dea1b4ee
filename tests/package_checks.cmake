# What the build tree and an install from it give users: run paths, the
# installed files, consumers building against the install, the plugin and
# its tests built against a host installed elsewhere, and each header on its
# own. The tests that need an install share one (the fixture
# qsp_installed: tests/install_for_tests.sh) in test-install/ of this
# build tree; builds of their own go to scratch folders and use the
# compilers of this build. Not in the sanitizer builds, whose libraries
# need their runtimes, nor without a harness, which the example needs.
# Against a host installed elsewhere, what depends on the host: the
# example, built the three ways a user's build takes the install in, the
# installed report and the installed headers.
if(QSP_SANITIZE OR QSP_COVERAGE OR NOT TARGET qsp_harness)
    return()
endif()

set(qsp_test_install ${PROJECT_BINARY_DIR}/test-install)
add_test(NAME install.for_the_tests
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_for_tests.sh ${PROJECT_BINARY_DIR}
            ${qsp_test_install})
# Installs write their manifests into the build tree: one at a time.
set_tests_properties(install.for_the_tests PROPERTIES
    FIXTURES_SETUP qsp_installed RESOURCE_LOCK qsp_install_manifest)
# qsp_installed_test(<name> <script> <argument>...): a test of the shared
# install.
function(qsp_installed_test name script)
    add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED qsp_installed)
endfunction()

# The host the installed package stands for, and what a subproject is
# told to build against.
if(QSP_HOST_PREFIX)
    set(qsp_installed_host ${QSP_HOST_LIBRARY})
    set(qsp_subproject_host -DQSP_HOST_PREFIX=${QSP_HOST_PREFIX}
        -DQSP_HOST_ADAPTER=${qsp_adapter_source})
    set(qsp_host_headers ${QSP_HOST_INCLUDE_DIR})
else()
    set(qsp_installed_host
        ${qsp_test_install}/prefix/${CMAKE_INSTALL_LIBDIR}/libtrelm.so.${QSP_TRELM_VERSION})
    set(qsp_subproject_host)
    set(qsp_host_headers ${qsp_test_install}/prefix/include/quillstone_probe/trelm)
endif()
foreach(mode find_package pkg_config)
    qsp_installed_test(package.${mode} check_consumers.sh ${mode} ${PROJECT_SOURCE_DIR}
        ${qsp_test_install}/prefix ${CMAKE_C_COMPILER} ${qsp_installed_host})
endforeach()
set_tests_properties(package.pkg_config PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME package.subproject
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_consumers.sh subproject ${PROJECT_SOURCE_DIR}
            - ${CMAKE_C_COMPILER} - ${qsp_subproject_host})

# The installed report finds its host with no loader path set, and says
# every promise holds.
quillstone_probe_add_transcript_test(NAME install.report_runs_from_the_install
    COMMAND ${qsp_test_install}/prefix/${CMAKE_INSTALL_BINDIR}/quillstone_conformance
            ${qsp_test_install}/prefix/${CMAKE_INSTALL_LIBDIR}/quillstone_probe.so
    EXPECTED ${PROJECT_SOURCE_DIR}/tests/expected/conformance/all_hold.expected MERGE)
set_tests_properties(install.report_runs_from_the_install PROPERTIES FIXTURES_REQUIRED qsp_installed
    ENVIRONMENT_MODIFICATION LD_LIBRARY_PATH=unset:)

qsp_installed_test(package.headers_compile_on_their_own check_headers.sh
    ${qsp_test_install}/prefix ${qsp_host_headers})

if(QSP_HOST_PREFIX)
    return()
endif()

# The stand-in host's install, and the builds of the project's own.
qsp_installed_test(build.run_paths_are_relative_to_each_file check_runpaths.sh
    ${PROJECT_BINARY_DIR} ${qsp_test_install}/prefix)

qsp_installed_test(install.loads_the_plugin_by_name check_install.sh
    ${qsp_test_install}/prefix $<TARGET_FILE:qsp_c_program>)

# A default install leaves a host already in the prefix as it was, and
# installs no host; --component host installs the stand-in one. Its own
# installs: what they write is what it checks.
add_test(NAME install.leaves_the_host_in_the_prefix
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_default_install.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR} ${CMAKE_C_COMPILER})
set_tests_properties(install.leaves_the_host_in_the_prefix PROPERTIES
    RESOURCE_LOCK qsp_install_manifest)

foreach(mode components header_changes)
    qsp_installed_test(package.${mode} check_consumers.sh ${mode} ${PROJECT_SOURCE_DIR}
        ${qsp_test_install}/prefix ${CMAKE_C_COMPILER} -)
endforeach()

# The plugin and all its tests built against a prefix that holds only a
# host, with a decoy plugin planted in it: this build's host layer, its
# contract-only host and libtrelm 2 of the tests (tests/other_host), each
# with its adapter; and the contract-only host without one. What a user
# does against a libtrelm of their own (QSP_HOST_PREFIX, QSP_HOST_ADAPTER).
add_subdirectory(other_host)
add_library(qsp_decoy_plugin MODULE installed_host/decoy_plugin.c)
target_link_libraries(qsp_decoy_plugin PRIVATE trelm_headers ${CMAKE_DL_LIBS} qsp_own)
set_target_properties(qsp_decoy_plugin PROPERTIES
    PREFIX ""
    OUTPUT_NAME quillstone_probe
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/decoy)
foreach(host stand_in contract_host other_host contract_host_without_adapter)
    qsp_installed_test(installed_host.${host} check_installed_host.sh ${PROJECT_SOURCE_DIR}
        ${qsp_test_install} ${host} $<TARGET_FILE:qsp_decoy_plugin> ${CMAKE_C_COMPILER}
        ${CMAKE_CXX_COMPILER})
    set_tests_properties(installed_host.${host} PROPERTIES TIMEOUT 900)
endforeach()

# Without GoogleTest: the demo preset builds, and the test build names what
# it needs.
add_test(NAME build.without_googletest
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_without_gtest.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})

# Configure names what a host or a host adapter lacks, before building.
add_test(NAME build.configure_checks_the_host
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_configure_host.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${qsp_calls_declared}")
