# What the build tree and an install from it give users: run paths, the
# installed files, consumers building against the install, the plugin and
# its tests built against an installed host, and each header on its own.
# They install or build in scratch folders of their own, and build with the
# compilers of this build; not in the sanitizer builds, whose libraries
# need their runtimes.
if(QSP_SANITIZE OR QSP_COVERAGE)
    return()
endif()

add_test(NAME build.run_paths_are_relative_to_each_file
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_runpaths.sh ${PROJECT_BINARY_DIR})

add_test(NAME install.loads_the_plugin_by_name
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_install.sh ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:qsp_c_program>)

foreach(mode find_package pkg_config subproject)
    add_test(NAME package.${mode}
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_consumers.sh ${mode} ${PROJECT_SOURCE_DIR}
                ${PROJECT_BINARY_DIR} ${CMAKE_C_COMPILER})
endforeach()

# The plugin and its host-independent tests against this build's host layer
# and its contract-only host, each installed in a scratch prefix: what a
# user does against a libtrelm of their own (QSP_HOST_PREFIX).
foreach(component all contract_host)
    add_test(NAME installed_host.${component}
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_installed_host.sh ${PROJECT_SOURCE_DIR}
                ${PROJECT_BINARY_DIR} ${component} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
    set_tests_properties(installed_host.${component} PROPERTIES TIMEOUT 900)
endforeach()

add_test(NAME package.headers_compile_on_their_own
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_headers.sh ${PROJECT_BINARY_DIR})
