# What configure checks of a libtrelm it is given, before anything is built
# against it: that its trelm.h declares the plugin's contract as it is and
# its library exports every call of it, and that the host adapter it was
# given compiles against its header and defines every call of the adapter.
# A mistake is said once, by name, here.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/contract_lists.cmake)

# One check of qsp_contract_differences: a line of C, the name it checks,
# its kind (present: a type declared; type: what the contract says of one;
# call: a call declared; declaration: a hook type or call as the contract
# declares it) and what its failure means.
function(qsp_check kind name text message)
    foreach(list kind name text message)
        set(all ${${list}_of_lines})
        list(APPEND all "${${list}}")
        set(${list}_of_lines "${all}" PARENT_SCOPE)
    endforeach()
endfunction()

# Whether the trelm.h of `include_dirs` declares the contract as it is, by
# compiling it with a file that declares the contract's calls and hook
# types once more, as the contract has them, and asserts what the contract
# says of its types: each handle and type declared, each result type a
# signed 32-bit one with the contract's values, the message record's fields
# in order and of their types. One check a line, so that the compiler's
# errors, by line, name what differs. `out`: a message for each check that
# fails, the first of each name; where a type of the contract is missing,
# the declarations that use it are not judged.
function(qsp_contract_differences out)
    qsp_contract_declarations(names contract)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/qsp_host_check)
    # Lines 1 and 2 include <stddef.h> and the header; each check is a line
    # of its own after them.
    set(text_of_lines)
    set(name_of_lines)
    set(kind_of_lines)
    set(message_of_lines)
    set(n 0)
    foreach(name IN LISTS names)
        math(EXPR n "${n} + 1")
        set(declaration "${contract_${name}}")
        if(declaration MATCHES "^typedef struct [A-Za-z0-9_]+ ${name}$")
            qsp_check(present ${name} "typedef ${name} qsp_has_${n}" "${name} is not declared in trelm.h")
        elseif(declaration MATCHES "^typedef enum { (.*) } ${name}$")
            set(values "${CMAKE_MATCH_1}")
            qsp_check(present ${name} "typedef ${name} qsp_has_${n}" "${name} is not declared in trelm.h")
            qsp_check(type ${name} "_Static_assert(sizeof(${name}) == 4 && (${name})-1 < 0, \"\")"
                "${name} is not a signed 32-bit type")
            string(REPLACE " , " ";" values "${values}")
            foreach(value IN LISTS values)
                # The contract's own values; those a host pins its range with
                # (names with a double underscore) are the host's.
                if(NOT value MATCHES "^([A-Z_]+) = (.+)$")
                    continue()
                endif()
                set(constant ${CMAKE_MATCH_1})
                set(number "${CMAKE_MATCH_2}")
                string(REPLACE " " "" shown "${number}")
                if(NOT constant MATCHES "__")
                    qsp_check(type ${constant} "_Static_assert(${constant} == (${number}), \"\")"
                        "${constant} is not ${shown}")
                endif()
            endforeach()
        elseif(declaration MATCHES "^typedef struct [A-Za-z0-9_]+ { (.*) ; } ${name}$")
            set(fields "${CMAKE_MATCH_1}")
            qsp_check(present ${name} "typedef ${name} qsp_has_${n}" "${name} is not declared in trelm.h")
            string(REPLACE " ; " ";" fields "${fields}")
            set(previous "")
            foreach(field IN LISTS fields)
                string(REGEX MATCH "^(.*) ([A-Za-z_][A-Za-z0-9_]*)$" field "${field}")
                set(type "${CMAKE_MATCH_1}")
                set(field "${CMAKE_MATCH_2}")
                qsp_check(type ${name}
                    "_Static_assert(_Generic(((${name} *)0)->${field}, ${type}: 1, default: 0), \"\")"
                    "${name} has no field ${field} of type ${type}")
                if(previous)
                    qsp_check(type ${name}
                        "_Static_assert(offsetof(${name}, ${field}) > offsetof(${name}, ${previous}), \"\")"
                        "${name}'s field ${field} does not come after ${previous}")
                endif()
                set(previous ${field})
            endforeach()
        else()
            # A hook or entry type (a host may leave one unnamed; named, it
            # is the contract's), or a call.
            string(REGEX REPLACE " ([,)])" "\\1" shown "${declaration}")
            string(REGEX REPLACE "([(]) " "\\1" shown "${shown}")
            string(REGEX REPLACE "([A-Za-z0-9_)]) [(]" "\\1(" shown "${shown}")
            string(REPLACE "* *" "**" shown "${shown}")
            if(NOT declaration MATCHES "^typedef ")
                qsp_check(call ${name}
                    "static void (*const qsp_has_${n})(void) = (void (*)(void))${name}"
                    "${name} is not declared in trelm.h")
            endif()
            qsp_check(declaration ${name} "${declaration}" "${name} is not the contract's: ${shown}")
        endif()
    endforeach()
    list(JOIN text_of_lines ";\n" source)
    file(WRITE ${dir}/contract_check.c "#include <stddef.h>\n#include \"trelm.h\"\n${source};\n")

    set(includes ${ARGN})
    list(TRANSFORM includes PREPEND -I)
    set(limit "")
    if(CMAKE_C_COMPILER_ID MATCHES "Clang")
        set(limit -ferror-limit=0)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            ${CMAKE_C_COMPILER} -std=c11 -fsyntax-only -w ${limit} ${includes} ${dir}/contract_check.c
        ERROR_VARIABLE said OUTPUT_QUIET RESULT_VARIABLE failed)
    set(messages)
    if(failed)
        string(REPLACE ";" "," said "${said}")
        string(REGEX MATCHALL "[^\n]*: error:[^\n]*" errors "${said}")
        set(failing)
        set(types_missing OFF)
        foreach(error IN LISTS errors)
            if(NOT error MATCHES "contract_check\\.c:([0-9]+):")
                message(FATAL_ERROR "The host's header trelm.h does not compile: ${error}")
            endif()
            math(EXPR line "${CMAKE_MATCH_1} - 3")
            list(APPEND failing ${line})
            list(GET kind_of_lines ${line} kind)
            if(kind STREQUAL "present")
                set(types_missing ON)
            endif()
        endforeach()
        list(REMOVE_DUPLICATES failing)
        list(SORT failing COMPARE NATURAL)
        # A hook type that differs is named, not each registration that
        # takes it (compilers differ in whether they say those too).
        set(differing_types)
        foreach(line IN LISTS failing)
            list(GET text_of_lines ${line} text)
            if(text MATCHES "^typedef [^(]*\\( ([A-Za-z0-9_]+) \\)")
                list(APPEND differing_types ${CMAKE_MATCH_1})
            endif()
        endforeach()
        set(named)
        foreach(line IN LISTS failing)
            list(GET name_of_lines ${line} name)
            list(GET kind_of_lines ${line} kind)
            list(GET text_of_lines ${line} text)
            set(takes_differing_type OFF)
            foreach(type IN LISTS differing_types)
                if(NOT name STREQUAL type AND text MATCHES " ${type} ")
                    set(takes_differing_type ON)
                endif()
            endforeach()
            if(name IN_LIST named OR takes_differing_type OR
               (types_missing AND kind STREQUAL "declaration"))
                continue()
            endif()
            list(APPEND named ${name})
            list(GET message_of_lines ${line} text)
            list(APPEND messages "${text}")
        endforeach()
    endif()
    set(${out} "${messages}" PARENT_SCOPE)
endfunction()

# The contract as the host's trelm.h declares it (qsp_contract_differences),
# and each of its calls among the symbols the host's library exports; every
# one that differs or is missing is named.
function(qsp_check_host_contract include_dir library)
    qsp_contract_calls(calls)
    qsp_contract_differences(missing ${include_dir})
    execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${library}
        OUTPUT_VARIABLE exported RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Cannot read the symbols of the host's library ${library}")
    endif()
    foreach(call IN LISTS calls)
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

# One of the project's own hosts, `what`, its trelm.h in `include_dirs`:
# its header declares the contract as it is.
function(qsp_check_own_host what)
    qsp_contract_differences(differences ${ARGN})
    if(differences)
        list(JOIN differences "; " differences)
        message(FATAL_ERROR "The trelm.h of ${what} does not declare the plugin's contract as it \
is: ${differences}")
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
    qsp_calls_declared_in(host_adapter.h "qsp_host_" calls ${PROJECT_SOURCE_DIR}/tests ${include_dir})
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
