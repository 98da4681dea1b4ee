# The plugin's contract as a host's trelm.h declares it, read as the
# compiler sees it: the header run through the C preprocessor (its includes
# and macros taken in, its comments gone), cut into its top-level
# declarations, and each declaration of a contract name written one way:
# one space between tokens, and no parameter names. A comment, a macro that
# says the same, a renamed parameter or a declaration added beside the
# contract leave it as it was; a changed contract type does not. Used by
# the build (cmake/check_host.cmake, cmake/install.cmake) and by the
# installed package, which compares a host's fingerprint with the one of
# the host it was built for.
#
#   quillstone_probe_read_header(<text> <error> <header> <include dir>...)
#       <text>: <header> (trelm.h) of those folders, preprocessed; <error>:
#       empty, or the compiler's first error
#   quillstone_probe_declarations(<text> <names> <prefix>)
#       <names>: every name the text declares at the top level that begins
#       with trelm_ or TRELM_ (a typedef, a function, or a typedef'd enum or
#       struct); <prefix>_<name>: its declaration, written the one way
#   quillstone_probe_contract_fingerprint(<fingerprint> <names> <include dir>...)
#       <fingerprint>: the SHA-256 of the declarations of <names> in that
#       trelm.h, in the order given (a name it lacks counts as lacking), or
#       "unreadable: <the compiler's error>"
include_guard(GLOBAL)

# The C compiler of the project that reads the header, or its C++ one
# told that the header is C.
function(_qsp_header_compiler out)
    if(CMAKE_C_COMPILER)
        set(${out} ${CMAKE_C_COMPILER} PARENT_SCOPE)
    elseif(CMAKE_CXX_COMPILER)
        set(${out} ${CMAKE_CXX_COMPILER} -x c PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

function(quillstone_probe_read_header text error header)
    _qsp_header_compiler(compiler)
    if(NOT compiler)
        set(${text} "" PARENT_SCOPE)
        set(${error} "no C or C++ compiler to read it with (enable C or CXX)" PARENT_SCOPE)
        return()
    endif()
    set(includes ${ARGN})
    list(TRANSFORM includes PREPEND -I)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/quillstone_probe_contract/header.c)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(COMMAND ${compiler} -E -P ${includes} ${probe}
        OUTPUT_VARIABLE preprocessed ERROR_VARIABLE said RESULT_VARIABLE failed)
    if(failed)
        string(REGEX MATCH "[^\n]*error[^\n]*" said "${said}")
        set(${text} "" PARENT_SCOPE)
        set(${error} "${said}" PARENT_SCOPE)
        return()
    endif()
    set(${text} "${preprocessed}" PARENT_SCOPE)
    set(${error} "" PARENT_SCOPE)
endfunction()

# In the variable `var`, each character of the list `from` within every
# group `pattern` matches (a body in braces, a list in parentheses) replaced
# by the one of `to` at its place, innermost group first: what separates
# the top level (a ';', a ',') separates nothing inside a group.
function(_qsp_mask_groups var pattern from to)
    set(text "${${var}}")
    while(text MATCHES "${pattern}")
        set(group "${CMAKE_MATCH_0}")
        set(masked "${group}")
        foreach(char mask IN ZIP_LISTS from to)
            string(REPLACE "${char}" "${mask}" masked "${masked}")
        endforeach()
        string(REPLACE "${group}" "${masked}" text "${text}")
    endwhile()
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# `params` (a parameter list written with one space between tokens) without
# the parameters' names: a parameter's last word goes when it is a name, not
# the only word, not a keyword, and not the tag of struct, union or enum; a
# function pointer's name goes too.
function(_qsp_without_parameter_names params out)
    # A function pointer's name goes, and its own list is kept out of the
    # split at commas.
    string(ASCII 16 open)
    string(ASCII 17 close)
    string(ASCII 18 comma)
    string(REGEX REPLACE "\\( \\* [A-Za-z_][A-Za-z0-9_]* \\)" "( * )" params "${params}")
    _qsp_mask_groups(params "\\( [^()]* \\)" "(;);," "${open};${close};${comma}")
    string(REPLACE " , " ";" params "${params}")
    set(kept)
    foreach(param IN LISTS params)
        if(param MATCHES "^(.*[^ ]) ([A-Za-z_][A-Za-z0-9_]*)$")
            set(rest "${CMAKE_MATCH_1}")
            set(last "${CMAKE_MATCH_2}")
            if(NOT last MATCHES "^(void|char|short|int|long|float|double|signed|unsigned|_Bool|const|volatile|restrict|__restrict|__restrict__)$"
               AND NOT rest MATCHES "(^| )(struct|union|enum)$"
               AND NOT rest MATCHES "^((const|volatile|restrict|__restrict|__restrict__) ?)+$")
                set(param "${rest}")
            endif()
        endif()
        list(APPEND kept "${param}")
    endforeach()
    list(JOIN kept " , " params)
    string(REPLACE "${open}" "(" params "${params}")
    string(REPLACE "${close}" ")" params "${params}")
    string(REPLACE "${comma}" "," params "${params}")
    set(${out} "${params}" PARENT_SCOPE)
endfunction()

function(quillstone_probe_declarations text names_out prefix)
    # CMake's list separator and brackets, kept out of the way of its lists.
    string(ASCII 1 semi)
    string(ASCII 2 inner_semi)
    string(ASCII 3 inner_open)
    string(ASCII 4 inner_close)
    string(ASCII 5 bracket_open)
    string(ASCII 6 bracket_close)
    # The preprocessor's own lines (#pragma, line markers) declare nothing.
    string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
    string(REPLACE ";" "${semi}" text "${text}")
    string(REPLACE "[" "${bracket_open}" text "${text}")
    string(REPLACE "]" "${bracket_close}" text "${text}")
    # Tokens one space apart, whatever spacing the preprocessor kept.
    string(REGEX REPLACE "([^A-Za-z0-9_ \t\r\n])" " \\1 " text "${text}")
    string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
    # A body's semicolons (a struct's members, a function's statements)
    # end no top-level declaration: masked, innermost body first.
    _qsp_mask_groups(text "{[^{}]*}" "${semi};{;}" "${inner_semi};${inner_open};${inner_close}")
    string(REPLACE "${semi}" ";" declarations "${text}")
    set(names)
    foreach(declaration IN LISTS declarations)
        if(NOT declaration MATCHES "[Tt][Rr][Ee][Ll][Mm]_")
            continue()
        endif()
        string(REPLACE "${inner_semi}" ";" declaration "${declaration}")
        string(REPLACE "${inner_open}" "{" declaration "${declaration}")
        string(REPLACE "${inner_close}" "}" declaration "${declaration}")
        string(REPLACE "${bracket_open}" "[" declaration "${declaration}")
        string(REPLACE "${bracket_close}" "]" declaration "${declaration}")
        # Attributes and storage words say nothing of the type.
        string(REGEX REPLACE "__attribute__ \\( \\( ([^()]|\\( [^()]* \\))* \\) \\)" ""
            declaration "${declaration}")
        string(REGEX REPLACE "(^| )(extern|__extension__)( |$)" " " declaration "${declaration}")
        string(REGEX REPLACE " +" " " declaration "${declaration}")
        string(STRIP "${declaration}" declaration)
        # Its name: a function's or a function type's before its parameter
        # list, otherwise the last word.
        set(name "")
        set(head "")
        if(declaration MATCHES "^typedef [^(]*\\( \\*? ?([A-Za-z_][A-Za-z0-9_]*) \\) \\( ")
            set(name "${CMAKE_MATCH_1}")
            set(head "${CMAKE_MATCH_0}")
        elseif(declaration MATCHES "^[^(]* ([A-Za-z_][A-Za-z0-9_]*) \\( ")
            set(name "${CMAKE_MATCH_1}")
            set(head "${CMAKE_MATCH_0}")
        elseif(declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*)$")
            set(name "${CMAKE_MATCH_1}")
        endif()
        if(NOT name MATCHES "^(trelm|TRELM)_")
            continue()
        endif()
        if(head AND declaration MATCHES " \\)$")
            string(LENGTH "${head}" at)
            string(LENGTH "${declaration}" length)
            math(EXPR params_length "${length} - ${at} - 2")
            string(SUBSTRING "${declaration}" ${at} ${params_length} params)
            _qsp_without_parameter_names("${params}" params)
            set(declaration "${head}${params} )")
        endif()
        list(APPEND names ${name})
        set(${prefix}_${name} "${declaration}" PARENT_SCOPE)
    endforeach()
    set(${names_out} ${names} PARENT_SCOPE)
endfunction()

function(quillstone_probe_contract_fingerprint out names)
    quillstone_probe_read_header(text error trelm.h ${ARGN})
    if(error)
        set(${out} "unreadable: ${error}" PARENT_SCOPE)
        return()
    endif()
    quillstone_probe_declarations("${text}" declared declaration)
    set(contract "")
    foreach(name IN LISTS names)
        if(name IN_LIST declared)
            string(APPEND contract "${declaration_${name}};\n")
        else()
            string(APPEND contract "${name}: not declared\n")
        endif()
    endforeach()
    string(SHA256 fingerprint "${contract}")
    set(${out} ${fingerprint} PARENT_SCOPE)
endfunction()
