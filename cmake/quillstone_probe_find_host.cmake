# A libtrelm installed under a prefix, found as the imported targets
# quillstone_probe::trelm (the library) and quillstone_probe::trelm_headers
# (its header alone): the library in lib/, lib64/ or lib/<architecture>/
# (lib/x86_64-linux-gnu/, ...), as libtrelm.so or, with no link name
# installed, libtrelm.so.<major> (libtrelm.so.1, libtrelm.so.2, ...; one of
# them); its header trelm.h in include/quillstone_probe/trelm/,
# include/trelm/, include/ or any other folder of include/.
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
    set(folders)
    foreach(suffix IN ITEMS "${CMAKE_INSTALL_LIBDIR}" lib lib64 "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
        if(NOT suffix MATCHES "^(lib/)?$")
            list(APPEND folders ${prefix}/${suffix})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    find_library(${cache}_LIBRARY NAMES trelm PATHS ${folders} NO_DEFAULT_PATH)
    set(majors)
    if(NOT ${cache}_LIBRARY)
        # No link name: the library by its major version, when it has one.
        foreach(folder IN LISTS folders)
            file(GLOB found LIST_DIRECTORIES false "${folder}/libtrelm.so.*")
            list(FILTER found INCLUDE REGEX "/libtrelm\\.so\\.[0-9]+$")
            list(APPEND majors ${found})
        endforeach()
        list(LENGTH majors major_cnt)
        if(major_cnt EQUAL 1)
            set(${cache}_LIBRARY ${majors} CACHE FILEPATH "The host's library" FORCE)
        endif()
    endif()
    # The usual folders first, then any folder of include/ that has one.
    file(GLOB headers LIST_DIRECTORIES false "${prefix}/include/*/trelm.h")
    set(header_folders)
    foreach(header IN LISTS headers)
        cmake_path(GET header PARENT_PATH folder)
        list(APPEND header_folders ${folder})
    endforeach()
    find_path(${cache}_INCLUDE_DIR trelm.h
        PATHS ${prefix}/include/quillstone_probe/trelm ${prefix}/include/trelm ${prefix}/include
              ${header_folders}
        NO_DEFAULT_PATH)
    set(missing)
    if(NOT ${cache}_LIBRARY AND majors)
        list(JOIN majors " and " majors)
        list(APPEND missing "no libtrelm.so in ${prefix}, and more than one major version \
(${majors}): link the one to use as libtrelm.so")
    elseif(NOT ${cache}_LIBRARY)
        list(JOIN folders ", " folders)
        list(APPEND missing "no libtrelm.so or libtrelm.so.<major> in ${folders}")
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
