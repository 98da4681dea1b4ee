# The lists the build and its checks take from the contract's headers, read
# here alone, as the compiler reads them: each header run through the C
# preprocessor (quillstone_probe_contract.cmake), so that a comment, a
# macro or a row written over several lines is read as the compiler reads
# it, and a row the compiler would not take stops configure.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/quillstone_probe_contract.cmake)

# The contract's declarations, from its header: `names` in its order, and
# each one's declaration in <prefix>_<name>.
function(qsp_contract_declarations names prefix)
    quillstone_probe_read_header(text error trelm_contract.h ${PROJECT_SOURCE_DIR}/src/contract)
    if(error)
        message(FATAL_ERROR "The contract's header does not compile: ${error}")
    endif()
    quillstone_probe_declarations("${text}" declared declaration)
    foreach(name IN LISTS declared)
        set(${prefix}_${name} "${declaration_${name}}" PARENT_SCOPE)
    endforeach()
    set(${names} ${declared} PARENT_SCOPE)
endfunction()

# The calls of the contract, as its header declares them: its declarations
# that are no types.
function(qsp_contract_calls out)
    qsp_contract_declarations(names contract)
    set(calls)
    foreach(name IN LISTS names)
        if(NOT contract_${name} MATCHES "^typedef ")
            list(APPEND calls ${name})
        endif()
    endforeach()
    set(${out} ${calls} PARENT_SCOPE)
endfunction()

# The calls `header` declares, in `out`: every name that begins with
# `prefix` and is followed by "(" in the header as the preprocessor leaves
# it (found through `include_dirs`), that is not a type (_t).
function(qsp_calls_declared_in header prefix out)
    quillstone_probe_read_header(text error ${header} ${ARGN})
    if(error)
        message(FATAL_ERROR "${header} does not compile: ${error}")
    endif()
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

# The names of the kinds of hook registered on `target` (conf or client),
# or of every kind with `target` "", in the order of the table: the table's
# macro expanded by the preprocessor with a row macro of its own, which
# writes each row as qsp_hook_kind(<object>, <name>).
function(qsp_hook_kinds target out)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/qsp_contract_lists/hook_kinds.h)
    file(WRITE ${probe} "#include \"trelm_hook_kinds.h\"
#define QSP_HOOK_KIND(kind, on, name) qsp_hook_kind(on, name)
TRELM_HOOK_KINDS(QSP_HOOK_KIND)
")
    quillstone_probe_read_header(text error ${probe} ${PROJECT_SOURCE_DIR}/src/contract)
    if(error)
        message(FATAL_ERROR "The table of hook kinds does not compile: ${error}")
    endif()
    string(REGEX MATCHALL "qsp_hook_kind *\\( *[a-z]+ *, *[a-z_]+ *\\)" rows "${text}")
    if(NOT rows)
        message(FATAL_ERROR "The table of hook kinds (trelm_hook_kinds.h) gives no kind: ${text}")
    endif()
    set(kinds)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "qsp_hook_kind *\\( *([a-z]+) *, *([a-z_]+) *\\)" "\\1;\\2" row "${row}")
        list(GET row 0 on)
        list(GET row 1 name)
        if(NOT target OR on STREQUAL target)
            list(APPEND kinds ${name})
        endif()
    endforeach()
    set(${out} ${kinds} PARENT_SCOPE)
endfunction()
