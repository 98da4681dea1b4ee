#!/usr/bin/env bash
# Runs the conformance report and compares what it printed, and its exit
# status, with an expected file, byte for byte; QSP_UPDATE_EXPECTED set
# writes the file instead. Usage: check_conformance.sh PROGRAM PLUGIN_FILE EXPECTED
set -u
program=$1
plugin=$2
expected=$3
actual=$("$program" "$plugin" 2>&1)
status=$?
actual=$(printf '%s\nexit status %d' "$actual" "$status")
if [ -n "${QSP_UPDATE_EXPECTED:-}" ]; then
    printf '%s\n' "$actual" >"$expected"
    exit 0
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "FAILED: the report differs from ${expected##*/tests/}"
    exit 1
fi
echo "ok: the report is ${expected##*/tests/}"
