# The contract-only host as a library, `contract_trelm`, and the harness
# built against its header alone, `qsp_contract_harness`: for its tests
# and for the benchmarks, which measure the plugin in it too.
include_guard(GLOBAL)

set(qsp_contract_host_dir ${CMAKE_CURRENT_LIST_DIR})
# Its header and the contract's, for what is built against this host
# alone, and nothing else: its trelm.h is the one trelm.h they see.
add_library(contract_trelm_headers INTERFACE)
target_include_directories(contract_trelm_headers INTERFACE
    ${qsp_contract_host_dir} ${PROJECT_SOURCE_DIR}/src/contract)

add_library(contract_trelm SHARED ${qsp_contract_host_dir}/contract_host.c)
# Its trelm.h is the host contract as it stands, and the one lookup the
# harness makes besides.
target_sources(contract_trelm PUBLIC
    FILE_SET HEADERS
    BASE_DIRS ${qsp_contract_host_dir} ${PROJECT_SOURCE_DIR}/src/contract
    FILES ${qsp_contract_host_dir}/trelm.h ${qsp_contract_host_dir}/contract_host.h
          ${PROJECT_SOURCE_DIR}/src/contract/trelm_contract.h)
target_link_libraries(contract_trelm PRIVATE ${CMAKE_DL_LIBS} qsp_own)
# The table of hook kinds, which its registrations follow, is beside the
# contract's header.
target_link_options(contract_trelm PRIVATE
    -Wl,--version-script=${qsp_contract_host_dir}/contract_host.map)
set_target_properties(contract_trelm PROPERTIES
    OUTPUT_NAME trelm
    VERSION ${QSP_TRELM_VERSION}
    SOVERSION ${QSP_TRELM_SOVERSION}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/contract_host/lib
    LINK_DEPENDS ${qsp_contract_host_dir}/contract_host.map)
install(TARGETS contract_trelm
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT contract_host EXCLUDE_FROM_ALL
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT contract_host
    EXCLUDE_FROM_ALL)

# The harness built against this host's header alone, with its adapter.
add_library(qsp_contract_harness STATIC ${PROJECT_SOURCE_DIR}/tests/harness.c
    ${PROJECT_SOURCE_DIR}/tests/adapters/contract_host.c)
target_include_directories(qsp_contract_harness PUBLIC
    ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/quillstone_probe)
target_link_libraries(qsp_contract_harness PUBLIC contract_trelm_headers Threads::Threads
    PRIVATE qsp_own)
