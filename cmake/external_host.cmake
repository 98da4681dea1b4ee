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
message(STATUS "Host: ${QSP_HOST_LIBRARY}, header in ${QSP_HOST_INCLUDE_DIR}")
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

# The contract-only host of the tests offers the plugin's contract and its
# own driving calls, not the library's public interface.
unset(QSP_HOST_CONTRACT_HEADER CACHE)
find_file(QSP_HOST_CONTRACT_HEADER contract_host.h PATHS ${QSP_HOST_INCLUDE_DIR} NO_DEFAULT_PATH)
if(QSP_HOST_CONTRACT_HEADER)
    set(QSP_HOST_IS_CONTRACT ON)
else()
    set(QSP_HOST_IS_CONTRACT OFF)
endif()
