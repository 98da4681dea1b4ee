# A libtrelm installed outside the tree, under QSP_HOST_PREFIX, as the
# targets `trelm` and `trelm_headers` that the host layer gives otherwise
# (and quillstone_probe::trelm, quillstone_probe::trelm_headers, the names an
# install from this build records). The install finds it again there, or
# wherever its user's QUILLSTONE_PROBE_HOST_PREFIX says.
include(${CMAKE_CURRENT_LIST_DIR}/quillstone_probe_find_host.cmake)
get_filename_component(qsp_host_prefix "${QSP_HOST_PREFIX}" ABSOLUTE)
quillstone_probe_find_host("${qsp_host_prefix}" QSP_HOST qsp_host_missing)
if(qsp_host_missing)
    message(FATAL_ERROR "QSP_HOST_PREFIX=${QSP_HOST_PREFIX} holds no libtrelm: ${qsp_host_missing}")
endif()
# Its soname, which the plugin built against it records as needed.
execute_process(COMMAND ${CMAKE_READELF} -d ${QSP_HOST_LIBRARY}
    OUTPUT_VARIABLE qsp_host_dynamic RESULT_VARIABLE qsp_failed)
if(qsp_failed OR NOT qsp_host_dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
    message(FATAL_ERROR "QSP_HOST_PREFIX=${QSP_HOST_PREFIX}: the host's library ${QSP_HOST_LIBRARY} \
has no soname, which a plugin built against it would need to find it by")
endif()
set(QSP_HOST_SONAME ${CMAKE_MATCH_1})
message(STATUS "Host: ${QSP_HOST_LIBRARY} (${QSP_HOST_SONAME}), header in ${QSP_HOST_INCLUDE_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/check_host.cmake)
qsp_check_host_contract(${QSP_HOST_INCLUDE_DIR} ${QSP_HOST_LIBRARY})
if(QSP_HOST_ADAPTER)
    get_filename_component(qsp_adapter_source "${QSP_HOST_ADAPTER}" ABSOLUTE)
    if(NOT EXISTS "${qsp_adapter_source}")
        message(FATAL_ERROR "QSP_HOST_ADAPTER=${QSP_HOST_ADAPTER}: no such file")
    endif()
    qsp_check_adapter(${qsp_adapter_source} ${QSP_HOST_INCLUDE_DIR} ${QSP_HOST_LIBRARY})
    message(STATUS "Host adapter: ${qsp_adapter_source}")
endif()
add_library(trelm ALIAS quillstone_probe::trelm)
add_library(trelm_headers ALIAS quillstone_probe::trelm_headers)

# The contract-only host of the tests, built here, takes the host's major
# version as its own, so that the plugin built against the host loads into
# it too: that needs a soname libtrelm.so.<major>.
if(QSP_HOST_SONAME MATCHES "^libtrelm\\.so\\.([0-9]+)$")
    set(QSP_TRELM_SOVERSION ${CMAKE_MATCH_1})
    set(QSP_TRELM_VERSION ${CMAKE_MATCH_1}.0.0)
    set(qsp_contract_host_left_out "")
else()
    set(qsp_contract_host_left_out "the host's soname is ${QSP_HOST_SONAME}, not \
libtrelm.so.<major>, which the contract-only host of the tests would take to load the plugin")
endif()

# The contract-only host of the tests, installed and given as the host,
# offers the plugin's contract and its own driving calls, not the library's
# public interface.
unset(QSP_HOST_CONTRACT_HEADER CACHE)
find_file(QSP_HOST_CONTRACT_HEADER contract_host.h PATHS ${QSP_HOST_INCLUDE_DIR} NO_DEFAULT_PATH)
if(QSP_HOST_CONTRACT_HEADER)
    set(QSP_HOST_IS_CONTRACT ON)
else()
    set(QSP_HOST_IS_CONTRACT OFF)
endif()
