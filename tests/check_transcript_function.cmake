# The CMake function refuses what it cannot run when CMake configures, not
# when the test runs. Each call below must stop with its message.
# Usage: cmake -DQSP_FUNCTION=<quillstone_probe_transcript.cmake> -DCASE=<n> -P this file
include(${QSP_FUNCTION})
set(base NAME t COMMAND prog EXPECTED e.transcript)
if(CASE STREQUAL "colours")
    quillstone_probe_add_transcript_test(${base} COLOURS red)
elseif(CASE STREQUAL "level")
    quillstone_probe_add_transcript_test(${base} LEVEL x)
elseif(CASE STREQUAL "timeout")
    quillstone_probe_add_transcript_test(${base} TIMEOUT 0)
elseif(CASE STREQUAL "unknown")
    quillstone_probe_add_transcript_test(${base} LEVLE 2)
elseif(CASE STREQUAL "no_value")
    quillstone_probe_add_transcript_test(${base} LEVEL)
endif()
