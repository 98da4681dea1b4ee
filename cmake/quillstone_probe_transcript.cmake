# Golden-transcript tests of programs that load the probe plugin.
#
#   quillstone_probe_add_transcript_test(NAME <test> COMMAND <program> [<argument>...]
#       EXPECTED <file> [LEVEL <n>] [MERGE] [COLOURS text|drop])
#
# registers a test that runs the program under quillstone_transcript (at
# TEST_LEVEL <n>, with standard output and standard error merged in the
# order written if MERGE) and compares its transcript with <file> (relative
# to the current source directory), printing a unified diff when they
# differ. To write or rewrite expected files after a deliberate change:
#
#   QSP_UPDATE_EXPECTED=1 ctest -R <test>
#
# and review the diff.
function(quillstone_probe_add_transcript_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "MERGE" "NAME;EXPECTED;LEVEL;COLOURS" "COMMAND")
    if(NOT arg_NAME OR NOT arg_COMMAND OR NOT arg_EXPECTED)
        message(FATAL_ERROR "quillstone_probe_add_transcript_test: NAME, COMMAND and EXPECTED are needed")
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quillstone_probe_add_transcript_test: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    set(options)
    if(arg_MERGE)
        list(APPEND options --merge)
    endif()
    if(DEFINED arg_LEVEL)
        list(APPEND options --level ${arg_LEVEL})
    endif()
    if(arg_COLOURS)
        list(APPEND options --colours ${arg_COLOURS})
    endif()
    cmake_path(ABSOLUTE_PATH arg_EXPECTED BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    # A program given as a target of the build runs as its file.
    list(POP_FRONT arg_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME ${arg_NAME}
        COMMAND $<TARGET_FILE:quillstone_probe::transcript> ${options} --expected ${arg_EXPECTED}
                -- ${program} ${arg_COMMAND})
endfunction()
