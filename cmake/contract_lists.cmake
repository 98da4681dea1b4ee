# The lists the build and its checks take from the contract's headers, and
# the rows of the tables written as X-macros (the kinds of hook, the faults
# of the contract-only host), read here alone, as the compiler reads them:
# each header run through the C preprocessor
# (quillstone_probe_contract.cmake), so that a comment, a macro or a row
# written over several lines is read as the compiler reads it, and a row
# the compiler would not take stops configure.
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

# The rows of the X-macro table `table`(X) of `header` (found in the
# folders that follow), as the compiler reads them: the table expanded by
# the preprocessor with a row macro of its own, which writes each row whole
# between markers, and each row read back column by column. `columns`
# names the table's columns in its order; one named <name>:text holds a
# text (one string literal or several side by side, read as the one text
# they make), any other one name (an identifier or a number). In `out`:
# each row's first column, in the order of the table; in
# <out>_<first column>_<name>: each other column's value. Configure stops,
# naming the row, at a table that does not compile, has no row, or has a
# row whose columns are not those, or whose first column another row has.
function(qsp_table_rows out header table columns)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/qsp_contract_lists/${table}.h)
    file(WRITE ${probe} "#include \"${header}\"
#ifndef ${table}
#error \"${header} defines no ${table}\"
#endif
#define QSP_TABLE_ROW(...) qsp_table_row(__VA_ARGS__)
qsp_table_begin
${table}(QSP_TABLE_ROW)
qsp_table_end
")
    set(where "The table ${table} (${header})")
    quillstone_probe_read_header(text error ${probe} ${ARGN})
    if(error)
        message(FATAL_ERROR "${where} does not compile: ${error}")
    endif()
    # The rows: what the preprocessor wrote between the markers, after
    # what the header itself may write.
    string(FIND "${text}" "qsp_table_begin" begin REVERSE)
    string(FIND "${text}" "qsp_table_end" end REVERSE)
    string(LENGTH "qsp_table_begin" marker)
    math(EXPR begin "${begin} + ${marker}")
    math(EXPR length "${end} - ${begin}")
    string(SUBSTRING "${text}" ${begin} ${length} body)
    list(LENGTH columns wanted)
    list(JOIN columns ", " named)
    string(REPLACE ":text" "" named "${named}")
    set(keys)
    set(row 0)
    while(TRUE)
        string(REGEX REPLACE "^[ \t\r\n]+" "" body "${body}")
        if(body STREQUAL "")
            break()
        endif()
        math(EXPR row "${row} + 1")
        if(NOT body MATCHES "^qsp_table_row *\\(")
            string(SUBSTRING "${body}" 0 80 seen)
            message(FATAL_ERROR "${where}: row ${row} is no row of the table: ${seen}")
        endif()
        _qsp_table_row(body cells cell)
        if(cells STREQUAL "")
            message(FATAL_ERROR "${where}: row ${row} does not end: ${cell_row}")
        elseif(NOT cells EQUAL wanted)
            message(FATAL_ERROR "${where}: row ${row} has ${cells} columns, where the table has "
                "${wanted} (${named}): ${cell_row}")
        endif()
        set(at 0)
        foreach(column IN LISTS columns)
            math(EXPR at "${at} + 1")
            string(REGEX REPLACE ":text$" "" name "${column}")
            if(column MATCHES ":text$")
                if(NOT cell_${at}_kind STREQUAL "text")
                    message(FATAL_ERROR "${where}: row ${row}: its ${name} is no text (one string "
                        "literal or several side by side): ${cell_${at}}")
                endif()
                _qsp_unescaped("${cell_${at}_literals}" value escape)
                if(escape)
                    message(FATAL_ERROR "${where}: row ${row}: its ${name} holds the escape "
                        "${escape}, which this reader does not take: ${cell_${at}}")
                endif()
            elseif(cell_${at}_kind STREQUAL "name")
                set(value "${cell_${at}}")
            else()
                message(FATAL_ERROR "${where}: row ${row}: its ${name} is no name: ${cell_${at}}")
            endif()
            if(at EQUAL 1)
                if(value IN_LIST keys)
                    message(FATAL_ERROR "${where}: row ${row}: ${value}, the ${name} of an "
                        "earlier row")
                endif()
                set(key "${value}")
                list(APPEND keys "${key}")
            else()
                set(${out}_${key}_${name} "${value}" PARENT_SCOPE)
            endif()
        endforeach()
    endwhile()
    if(NOT keys)
        message(FATAL_ERROR "${where} has no row")
    endif()
    set(${out} ${keys} PARENT_SCOPE)
endfunction()

# The row at the start of the text in `var` (qsp_table_row(...), as the
# preprocessor wrote it) taken off it, cut into its columns at the commas
# outside parentheses: in `count` their number ("" where the text ends
# within the row), in <prefix>_<n> the n-th one's tokens one space apart,
# in <prefix>_<n>_kind "text" for string literals alone, "name" for one
# identifier or number, "other" otherwise, and in <prefix>_<n>_literals
# what its literals hold, one after the other; in <prefix>_row: the row's
# columns as written there.
function(_qsp_table_row var count prefix)
    set(text "${${var}}")
    string(REGEX REPLACE "^qsp_table_row *\\(" "" text "${text}")
    set(literal "^\"([^\"\\\\]*(\\\\.[^\"\\\\]*)*)\"")
    set(character "^'[^'\\\\]*(\\\\.[^'\\\\]*)*'")
    set(n 1)
    set(depth 0)
    set(cell "")
    set(kinds "")
    set(held "")
    set(row "")
    set(${count} "" PARENT_SCOPE)
    while(TRUE)
        string(REGEX REPLACE "^[ \t\r\n]+" "" text "${text}")
        if(text MATCHES "${literal}")
            set(kind text)
            string(APPEND held "${CMAKE_MATCH_1}")
        elseif(text MATCHES "${character}")
            set(kind other)
        elseif(text MATCHES "^[A-Za-z0-9_.]+")
            set(kind name)
        elseif(text MATCHES "^[(]")
            set(kind other)
            math(EXPR depth "${depth} + 1")
        elseif(text MATCHES "^[)]" AND depth EQUAL 0)
            set(kind end)
        elseif(text MATCHES "^[)]")
            set(kind other)
            math(EXPR depth "${depth} - 1")
        elseif(text MATCHES "^," AND depth EQUAL 0)
            set(kind next)
        elseif(text MATCHES "^.")
            set(kind other)
        else()
            string(STRIP "${row}" row)
            set(${prefix}_row "${row}" PARENT_SCOPE)
            return()
        endif()
        set(token "${CMAKE_MATCH_0}")
        string(LENGTH "${token}" taken)
        string(SUBSTRING "${text}" ${taken} -1 text)
        if(kind STREQUAL "end" OR kind STREQUAL "next")
            if(kinds MATCHES "^( text)+$")
                set(${prefix}_${n}_kind text PARENT_SCOPE)
            elseif(kinds STREQUAL " name")
                set(${prefix}_${n}_kind name PARENT_SCOPE)
            else()
                set(${prefix}_${n}_kind other PARENT_SCOPE)
            endif()
            string(STRIP "${cell}" cell)
            set(${prefix}_${n} "${cell}" PARENT_SCOPE)
            set(${prefix}_${n}_literals "${held}" PARENT_SCOPE)
            if(kind STREQUAL "end")
                break()
            endif()
            math(EXPR n "${n} + 1")
            set(cell "")
            set(kinds "")
            set(held "")
            string(APPEND row ",")
        else()
            string(APPEND cell " ${token}")
            string(APPEND kinds " ${kind}")
            string(APPEND row " ${token}")
        endif()
    endwhile()
    string(STRIP "${row}" row)
    set(${prefix}_row "${row}" PARENT_SCOPE)
    set(${count} ${n} PARENT_SCOPE)
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# What a string literal holds, `held`, as the text it makes, in `out`; in
# `escape`, the first escape it holds that is not \", \', \? or \\, or "".
function(_qsp_unescaped held out escape)
    set(text "")
    set(${escape} "" PARENT_SCOPE)
    while(TRUE)
        string(FIND "${held}" "\\" at)
        if(at EQUAL -1)
            string(APPEND text "${held}")
            break()
        endif()
        string(SUBSTRING "${held}" 0 ${at} before)
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${held}" ${at} 1 escaped)
        if(NOT escaped MATCHES "^[\"'?\\\\]$")
            set(${escape} "\\${escaped}" PARENT_SCOPE)
            return()
        endif()
        string(APPEND text "${before}${escaped}")
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${held}" ${at} -1 held)
    endwhile()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names of the kinds of hook registered on `target` (conf or client),
# or of every kind with `target` "", in the order of the table of hook
# kinds.
function(qsp_hook_kinds target out)
    qsp_table_rows(kind trelm_hook_kinds.h TRELM_HOOK_KINDS "kind;on;name"
        ${PROJECT_SOURCE_DIR}/src/contract)
    set(kinds)
    foreach(row IN LISTS kind)
        if(NOT target OR kind_${row}_on STREQUAL target)
            list(APPEND kinds ${kind_${row}_name})
        endif()
    endforeach()
    set(${out} ${kinds} PARENT_SCOPE)
endfunction()
