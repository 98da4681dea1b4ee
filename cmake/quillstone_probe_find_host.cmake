# A libtrelm installed under a prefix, found as the imported targets
# quillstone_probe::trelm (the library) and quillstone_probe::trelm_headers
# (its header alone): the library in lib/, lib64/ or lib/<architecture>/
# (lib/x86_64-linux-gnu/, ...), as libtrelm.so or, with no link name
# installed, libtrelm.so.1; its header trelm.h in
# include/quillstone_probe/trelm/, include/trelm/, include/ or any other
# folder of include/.
#
#   quillstone_probe_find_host(<prefix> <cache prefix> <result>)
#
# keeps what it found in the cache variables <cache prefix>_LIBRARY and
# <cache prefix>_INCLUDE_DIR, looks again when the prefix changes, and sets
# <result> to an empty text when it found both, otherwise to what is missing.
# Used by the build (QSP_HOST_PREFIX) and by the installed package.
function(quillstone_probe_find_host prefix cache result)
    if(NOT "${${cache}_SEARCHED_IN}" STREQUAL "${prefix}")
        unset(${cache}_LIBRARY CACHE)
        unset(${cache}_INCLUDE_DIR CACHE)
    endif()
    set(${cache}_SEARCHED_IN "${prefix}" CACHE INTERNAL "The prefix the host was looked for in")
    find_library(${cache}_LIBRARY NAMES trelm libtrelm.so.1
        PATHS ${prefix} PATH_SUFFIXES ${CMAKE_INSTALL_LIBDIR} lib lib64 lib/${CMAKE_LIBRARY_ARCHITECTURE}
        NO_DEFAULT_PATH)
    # The usual folders first, then any folder of include/ that has one.
    file(GLOB headers LIST_DIRECTORIES false "${prefix}/include/*/trelm.h")
    set(folders)
    foreach(header IN LISTS headers)
        cmake_path(GET header PARENT_PATH folder)
        list(APPEND folders ${folder})
    endforeach()
    find_path(${cache}_INCLUDE_DIR trelm.h
        PATHS ${prefix}/include/quillstone_probe/trelm ${prefix}/include/trelm ${prefix}/include
              ${folders}
        NO_DEFAULT_PATH)
    set(missing)
    if(NOT ${cache}_LIBRARY)
        list(APPEND missing "no libtrelm.so or libtrelm.so.1 in ${prefix}/lib or ${prefix}/lib64")
    endif()
    if(NOT ${cache}_INCLUDE_DIR)
        list(APPEND missing "no trelm.h in ${prefix}/include or a folder of it")
    endif()
    if(missing)
        list(JOIN missing ", " why)
        set(${result} "${why}" PARENT_SCOPE)
        return()
    endif()

    if(NOT TARGET quillstone_probe::trelm_headers)
        add_library(quillstone_probe::trelm_headers INTERFACE IMPORTED GLOBAL)
        set_target_properties(quillstone_probe::trelm_headers PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES ${${cache}_INCLUDE_DIR})
    endif()
    if(NOT TARGET quillstone_probe::trelm)
        add_library(quillstone_probe::trelm SHARED IMPORTED GLOBAL)
        set_target_properties(quillstone_probe::trelm PROPERTIES
            IMPORTED_LOCATION ${${cache}_LIBRARY}
            INTERFACE_LINK_LIBRARIES quillstone_probe::trelm_headers)
    endif()
    set(${result} "" PARENT_SCOPE)
endfunction()
