#!/usr/bin/env bash
# What the build's reader of X-macro tables makes of a table of
# fixtures/tables.h (read_table.cmake): "read:" and its rows, one a line,
# or "stopped:" and the message that stops configure, on one line.
# Usage: check_table.sh CMAKE C_COMPILER TABLE EXPECTED
set -u
# shellcheck source=../tests/lib.sh
source "$(dirname "$0")/../tests/lib.sh"
arguments cmake:CMAKE cc:C_COMPILER table:TABLE expected:EXPECTED -- "$@"
scratch
reader=$(cd "$(dirname "$0")" && pwd)/read_table.cmake
read_table() { (cd "$work" && "$cmake" -DCMAKE_C_COMPILER="$cc" -DTABLE="$table" -P "$reader"); }
if rows=$(read_table 2>&1); then
    said="read: $rows"
else
    said="stopped: $(cmake_message '^CMake Error' read_table)"
    said=${said%% Call Stack (most recent call first):*}
fi
check "the table $table" "$expected" "${said//$work/WORK}"
finish
