# The lists the build and its checks take from the contract's headers, read
# here alone: the calls a header declares, and the kinds of hook of the
# table of hook kinds.
include_guard(GLOBAL)

# The calls a header declares, in `out`: every trelm_... or qsp_host_...
# name followed by "(" that is not a type.
function(qsp_calls_declared_in header prefix out)
    file(READ "${header}" text)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
    string(REGEX MATCHALL "${prefix}[a-z0-9_]+[ \t\n]*\\(" found "${text}")
    set(calls)
    foreach(call IN LISTS found)
        string(REGEX REPLACE "[ \t\n(]" "" call "${call}")
        if(NOT call MATCHES "_t$")
            list(APPEND calls ${call})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES calls)
    set(${out} ${calls} PARENT_SCOPE)
endfunction()

# The calls of the contract, as its header declares them.
function(qsp_contract_calls out)
    qsp_calls_declared_in(${PROJECT_SOURCE_DIR}/src/contract/trelm_contract.h "trelm_" calls)
    set(${out} ${calls} PARENT_SCOPE)
endfunction()

# The names of the kinds of hook registered on `target` (conf or client),
# or of every kind with `target` "", in the order of the table.
function(qsp_hook_kinds target out)
    file(READ ${PROJECT_SOURCE_DIR}/src/contract/trelm_hook_kinds.h text)
    string(REGEX MATCHALL "X\\([A-Z_]+, *[a-z]+, *[a-z_]+\\)" rows "${text}")
    set(kinds)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "X\\([A-Z_]+, *([a-z]+), *([a-z_]+)\\)" "\\1;\\2" row "${row}")
        list(GET row 0 on)
        list(GET row 1 name)
        if(NOT target OR on STREQUAL target)
            list(APPEND kinds ${name})
        endif()
    endforeach()
    set(${out} ${kinds} PARENT_SCOPE)
endfunction()
