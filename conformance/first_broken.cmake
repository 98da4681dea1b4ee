# The first promise an expected report of a fault finds broken is the one
# the fault's row names (PROMISE; empty for none): the row's promise column
# is a fact the report checks, not a copy.
# Usage: cmake -DEXPECTED=<fault>.expected -DPROMISE=<text> -P this file
file(STRINGS ${EXPECTED} lines)
set(first "")
foreach(line IN LISTS lines)
    if(line MATCHES "^broken: ")
        set(first "${line}")
        break()
    endif()
endforeach()
if(PROMISE STREQUAL "")
    if(NOT first STREQUAL "")
        message(FATAL_ERROR "the row breaks no promise, but ${EXPECTED} has: ${first}")
    endif()
    return()
endif()
string(LENGTH "broken: ${PROMISE}: " len)
string(SUBSTRING "${first}" 0 ${len} head)
if(NOT head STREQUAL "broken: ${PROMISE}: ")
    message(FATAL_ERROR "the row names \"${PROMISE}\", but the first promise broken in ${EXPECTED} is: ${first}")
endif()
message(STATUS "the first promise broken is the row's: ${PROMISE}")
