# A libtrelm installed outside the tree, under QSP_HOST_PREFIX: its library
# and its header, as the targets `trelm` and `trelm_headers` that the host
# layer gives otherwise. Found in lib/ and include/ (or include/trelm/, or
# include/quillstone_probe/trelm/, where this project installs its own).
find_library(QSP_HOST_LIBRARY NAMES trelm
    PATHS ${QSP_HOST_PREFIX} PATH_SUFFIXES ${CMAKE_INSTALL_LIBDIR} lib lib64
    NO_DEFAULT_PATH REQUIRED)
find_path(QSP_HOST_INCLUDE_DIR trelm.h
    PATHS ${QSP_HOST_PREFIX}/include
    PATH_SUFFIXES quillstone_probe/trelm trelm .
    NO_DEFAULT_PATH REQUIRED)
message(STATUS "Host: ${QSP_HOST_LIBRARY}, header in ${QSP_HOST_INCLUDE_DIR}")

add_library(trelm_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(trelm_headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QSP_HOST_INCLUDE_DIR})
add_library(trelm SHARED IMPORTED GLOBAL)
set_target_properties(trelm PROPERTIES
    IMPORTED_LOCATION ${QSP_HOST_LIBRARY}
    INTERFACE_LINK_LIBRARIES trelm_headers)

# The contract-only host of the tests offers the plugin's contract and its
# own driving calls, not the library's public interface.
find_file(QSP_HOST_CONTRACT_HEADER contract_host.h PATHS ${QSP_HOST_INCLUDE_DIR} NO_DEFAULT_PATH)
if(QSP_HOST_CONTRACT_HEADER)
    set(QSP_HOST_IS_CONTRACT ON)
else()
    set(QSP_HOST_IS_CONTRACT OFF)
endif()
