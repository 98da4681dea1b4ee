# What configure checks of a libtrelm it is given, before anything is built
# against it: that it offers every call of the plugin's contract, and that
# the host adapter it was given compiles against its header and defines
# every call of the adapter. A mistake is said once, by name, here.
include(${CMAKE_CURRENT_LIST_DIR}/contract_lists.cmake)

# The contract's calls, each looked for among the declarations of the
# host's trelm.h (as the compiler sees it, includes and all) and the
# symbols its library exports; every one missing is named.
function(qsp_check_host_contract include_dir library)
    qsp_contract_calls(calls)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/qsp_host_check/contract.c)
    file(WRITE ${probe} "#include \"trelm.h\"\n")
    execute_process(COMMAND ${CMAKE_C_COMPILER} -E -P -I${include_dir} ${probe}
        OUTPUT_VARIABLE declared ERROR_VARIABLE error RESULT_VARIABLE failed)
    if(failed)
        string(REGEX MATCH "[^\n]*error[^\n]*" error "${error}")
        message(FATAL_ERROR "The host's header ${include_dir}/trelm.h does not compile: ${error}")
    endif()
    execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${library}
        OUTPUT_VARIABLE exported RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Cannot read the symbols of the host's library ${library}")
    endif()
    set(missing)
    foreach(call IN LISTS calls)
        if(NOT declared MATCHES "[^A-Za-z0-9_]${call}[ \t\n]*\\(")
            list(APPEND missing "${call} is not declared in trelm.h")
        endif()
        if(NOT exported MATCHES " [TW] ${call}\n")
            list(APPEND missing "${call} is not exported by ${library}")
        endif()
    endforeach()
    if(missing)
        list(JOIN missing "; " missing)
        message(FATAL_ERROR "The libtrelm under QSP_HOST_PREFIX does not offer the plugin's \
contract: ${missing}")
    endif()
endfunction()

# The adapter compiled against the host's header, then linked with the
# host's library and a program that calls every call of the adapter: the
# compiler's first error, or each call it does not define, is named.
function(qsp_check_adapter adapter include_dir library)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/qsp_host_check)
    set(includes "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/tests\;${include_dir}")
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    try_compile(compiled ${dir}/compile SOURCES ${adapter}
        CMAKE_FLAGS ${includes} OUTPUT_VARIABLE output)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
    if(NOT compiled)
        string(REGEX MATCH "[^\n]*error[^\n]*" error "${output}")
        message(FATAL_ERROR "The host adapter QSP_HOST_ADAPTER=${adapter} does not compile \
against ${include_dir}/trelm.h: ${error}")
    endif()
    qsp_calls_declared_in(${PROJECT_SOURCE_DIR}/tests/host_adapter.h "qsp_host_" calls)
    set(program "#include \"host_adapter.h\"\nint main(void) {\n    void *calls[] = {\n")
    foreach(call IN LISTS calls)
        string(APPEND program "        (void *)&${call},\n")
    endforeach()
    string(APPEND program "    };\n    return calls[0] == 0;\n}\n")
    file(WRITE ${dir}/every_call.c "${program}")
    try_compile(linked ${dir}/link SOURCES ${dir}/every_call.c ${adapter}
        CMAKE_FLAGS ${includes} LINK_LIBRARIES ${library} OUTPUT_VARIABLE output)
    if(NOT linked)
        string(REGEX MATCHALL "undefined reference to `[a-z0-9_]+'" undefined "${output}")
        set(missing)
        foreach(line IN LISTS undefined)
            string(REGEX REPLACE ".*`([a-z0-9_]+)'" "\\1" name "${line}")
            list(APPEND missing ${name})
        endforeach()
        list(REMOVE_DUPLICATES missing)
        list(JOIN missing ", " missing)
        if(NOT missing)
            string(REGEX MATCH "[^\n]*error[^\n]*" missing "${output}")
        endif()
        message(FATAL_ERROR "The host adapter QSP_HOST_ADAPTER=${adapter} does not link with \
${library}: undefined ${missing}")
    endif()
endfunction()
