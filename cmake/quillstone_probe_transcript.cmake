# Golden-transcript tests of programs that load the probe plugin.
#
#   quillstone_probe_add_transcript_test(NAME <test> COMMAND <program> [<argument>...]
#       EXPECTED <file> [LEVEL <n>] [MERGE] [COLOURS text|drop] [TIMEOUT <seconds>]
#       [RULES <file>])
#
# registers a test that runs the program under quillstone_transcript at
# TEST_LEVEL <n> (0 when LEVEL is not given, whatever the environment
# holds), with standard output and standard error merged in the order
# written if MERGE, and compares its transcript with <file> (relative to
# the current source directory), printing a unified diff when they differ.
# A program still running after TIMEOUT seconds (60 when not given) is
# ended with its process group and the test fails; the test's own timeout
# is set a little beyond it. RULES names a rules file (--rules), relative to
# the current source directory. When a transcript differs, what rewriting
# its file would write is left pending under the build tree's
# pending_transcripts/ folder: take or reject it with
#
#   quillstone_transcript --review <build>/pending_transcripts
#
# Each expected file a test names is recorded, one a line, in the build
# tree's quillstone_transcript.references when CMake has configured, so
# that quillstone_transcript --unreferenced <folder> (run from the top of
# the build tree) lists the files under <folder> no test names.
# A program that cannot be run (one a failed
# build did not make) fails the test, also when expected files are being
# written, and no file is written for it. The arguments are checked here,
# when CMake configures. To write or rewrite expected files after a
# deliberate change:
#
#   QSP_UPDATE_EXPECTED=1 ctest -R <test>
#
# and review the diff.
# Whether VALUE is a whole number the command takes, from LEAST to the
# largest int: digits alone, ten at most.
function(_quillstone_probe_whole_number value least out)
    string(LENGTH "${value}" length)
    if(value MATCHES "^[0-9]+$" AND length LESS_EQUAL 10 AND NOT value GREATER 2147483647
       AND NOT value LESS least)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Records FILE as an expected file a test names; the list is written once
# the top folder has been read, whole, so that a test taken out is taken
# out of it too.
function(_quillstone_probe_reference file)
    set_property(GLOBAL APPEND PROPERTY _QUILLSTONE_PROBE_REFERENCES ${file})
    get_property(deferred GLOBAL PROPERTY _QUILLSTONE_PROBE_REFERENCES_DEFERRED)
    if(NOT deferred AND NOT CMAKE_SCRIPT_MODE_FILE)
        set_property(GLOBAL PROPERTY _QUILLSTONE_PROBE_REFERENCES_DEFERRED TRUE)
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quillstone_probe_write_references)
    endif()
endfunction()

function(_quillstone_probe_write_references)
    get_property(files GLOBAL PROPERTY _QUILLSTONE_PROBE_REFERENCES)
    list(REMOVE_DUPLICATES files)
    list(SORT files)
    list(JOIN files "\n" text)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/quillstone_transcript.references
        CONTENT "${text}\n" @ONLY)
endfunction()

function(quillstone_probe_add_transcript_test)
    set(fn quillstone_probe_add_transcript_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "MERGE" "NAME;EXPECTED;LEVEL;COLOURS;TIMEOUT;RULES"
        "COMMAND")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${fn}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(keyword IN LISTS arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "${fn}: ${keyword} needs a value")
    endforeach()
    if(NOT arg_NAME OR NOT arg_COMMAND OR NOT arg_EXPECTED)
        message(FATAL_ERROR "${fn}: NAME, COMMAND and EXPECTED are needed")
    endif()
    if(NOT DEFINED arg_LEVEL)
        set(arg_LEVEL 0)
    endif()
    _quillstone_probe_whole_number(${arg_LEVEL} 0 level_taken)
    if(NOT level_taken)
        message(FATAL_ERROR "${fn}: LEVEL takes a whole number from 0 to 2147483647, not \"${arg_LEVEL}\"")
    endif()
    if(DEFINED arg_COLOURS AND NOT arg_COLOURS MATCHES "^(text|drop)$")
        message(FATAL_ERROR "${fn}: COLOURS takes text or drop, not \"${arg_COLOURS}\"")
    endif()
    if(NOT DEFINED arg_TIMEOUT)
        set(arg_TIMEOUT 60)
    endif()
    _quillstone_probe_whole_number(${arg_TIMEOUT} 1 timeout_taken)
    if(NOT timeout_taken)
        message(FATAL_ERROR "${fn}: TIMEOUT takes a whole number of seconds from 1 to 2147483647, not \"${arg_TIMEOUT}\"")
    endif()
    set(options --level ${arg_LEVEL} --timeout ${arg_TIMEOUT})
    if(arg_MERGE)
        list(APPEND options --merge)
    endif()
    if(arg_COLOURS)
        list(APPEND options --colours ${arg_COLOURS})
    endif()
    cmake_path(ABSOLUTE_PATH arg_EXPECTED BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set(after --pending-dir ${CMAKE_BINARY_DIR}/pending_transcripts)
    if(DEFINED arg_RULES)
        cmake_path(ABSOLUTE_PATH arg_RULES BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        if(NOT EXISTS ${arg_RULES} OR IS_DIRECTORY ${arg_RULES})
            message(FATAL_ERROR "${fn}: RULES names no file: ${arg_RULES}")
        endif()
        list(APPEND after --rules ${arg_RULES})
    endif()
    _quillstone_probe_reference(${arg_EXPECTED})
    # A program given as a target of the build runs as its file.
    list(POP_FRONT arg_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME ${arg_NAME}
        COMMAND $<TARGET_FILE:quillstone_probe::transcript> ${options} --expected ${arg_EXPECTED}
                ${after} -- ${program} ${arg_COMMAND})
    # Beyond the command's own timeout, so that the transcript tells of it.
    math(EXPR test_timeout "${arg_TIMEOUT} + 30")
    set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${test_timeout})
endfunction()
