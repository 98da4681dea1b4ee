# The test harness (a static library of C objects, so that its
# thread-local current test is plain TLS), and the interface target of "a
# program that loads the plugin": the harness linked whole and the
# program's symbols exported, since the plugin takes the harness's and
# `moxtally` from the program when it is loaded.
# The host contract, and nothing else, as a trelm.h: what the plugin's
# source is compiled against once more (tests/quillstone_probe), and the
# programs' shared lifecycle (below). Like each host's header, given to
# the targets built against it alone, so that each sees one trelm.h.
set(qsp_contract_only_dir ${PROJECT_BINARY_DIR}/contract_only)
file(CONFIGURE OUTPUT ${qsp_contract_only_dir}/trelm.h
    CONTENT "/* The host contract, and nothing else. */\n#include \"trelm_contract.h\"\n")
add_library(qsp_contract_only_headers INTERFACE)
target_include_directories(qsp_contract_only_headers INTERFACE
    ${qsp_contract_only_dir} ${PROJECT_SOURCE_DIR}/src/contract)

# The host adapter is in it: the harness reads property values through it,
# and the project's programs drive the host through it. Without one there
# is no harness.
if(NOT qsp_adapter_source)
    return()
endif()
find_package(Threads REQUIRED)

# A user's adapter is theirs: built with the project's language levels,
# not its warnings as errors.
add_library(qsp_host_adapter OBJECT ${qsp_adapter_source})
target_include_directories(qsp_host_adapter PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qsp_host_adapter PRIVATE quillstone_probe::trelm_headers)
if(QSP_HOST_ADAPTER)
    target_compile_features(qsp_host_adapter PRIVATE c_std_11)
else()
    target_link_libraries(qsp_host_adapter PRIVATE qsp_own)
endif()

add_library(qsp_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/harness.c
    $<TARGET_OBJECTS:qsp_host_adapter>)
target_sources(qsp_harness PUBLIC
    FILE_SET HEADERS
    BASE_DIRS ${CMAKE_CURRENT_LIST_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/test.h ${CMAKE_CURRENT_LIST_DIR}/testshared.h
          ${CMAKE_CURRENT_LIST_DIR}/host_adapter.h
    # The plugin's header, which declares `moxtally` for the program.
    FILE_SET plugin_header TYPE HEADERS
    BASE_DIRS ${CMAKE_CURRENT_LIST_DIR}/quillstone_probe
    FILES ${CMAKE_CURRENT_LIST_DIR}/quillstone_probe/quillstone_probe.h)
# testshared.h includes the host's header: the harness carries it, so that
# a program that takes the harness alone compiles.
target_link_libraries(qsp_harness
    PUBLIC quillstone_probe::trelm_headers Threads::Threads
    PRIVATE $<BUILD_INTERFACE:qsp_own>)
set_target_properties(qsp_harness PROPERTIES
    OUTPUT_NAME quillstone_probe_harness
    EXPORT_NAME harness)

add_library(quillstone_probe::harness ALIAS qsp_harness)

# Named by its exported name, which the installed package knows too.
add_library(qsp_test_program INTERFACE)
target_link_libraries(qsp_test_program INTERFACE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,quillstone_probe::harness>")
# The harness takes trelm_conf_get from the program's host, which a link
# line may name before it: without --no-as-needed a linker that drops
# libraries not needed so far would leave it unresolved.
target_link_options(qsp_test_program INTERFACE "LINKER:--export-dynamic" "LINKER:--no-as-needed")
set_target_properties(qsp_test_program PROPERTIES EXPORT_NAME test_program)

add_library(quillstone_probe::test_program ALIAS qsp_test_program)

# The lifecycle that the project's programs share, compiled against the
# contract alone, so that it serves any host.
add_library(qsp_lifecycle STATIC ${CMAKE_CURRENT_LIST_DIR}/lifecycle.c)
target_include_directories(qsp_lifecycle PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qsp_lifecycle PRIVATE qsp_contract_only_headers qsp_own)

# The check of the host adapter against its host, which the conformance
# report makes first and the harness's test of each adapter makes too:
# compiled against the contract alone, like the lifecycle.
add_library(qsp_adapter_check STATIC ${CMAKE_CURRENT_LIST_DIR}/harness_checks/adapter_check.c)
target_include_directories(qsp_adapter_check
    PUBLIC ${CMAKE_CURRENT_LIST_DIR}/harness_checks
    PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${qsp_contract_only_dir} ${PROJECT_SOURCE_DIR}/src/contract)
target_link_libraries(qsp_adapter_check PRIVATE qsp_own)

# A program of this project's that loads the plugin: the harness, its
# symbols exported, the host, and the plugin built first, whose file it is
# given as QSP_PLUGIN_FILE. Programs that run against any host load the
# plugin by that path: built against a host installed elsewhere, a plugin
# named without a path would be looked for where that host looks, and an
# older install of the plugin there would be what runs.
function(qsp_test_program target)
    target_link_libraries(${target} PRIVATE qsp_test_program trelm qsp_own)
    add_dependencies(${target} quillstone_probe)
    target_compile_definitions(${target} PRIVATE QSP_PLUGIN_FILE="$<TARGET_FILE:quillstone_probe>")
endfunction()
