#!/usr/bin/env bash
# Runs the conformance report and compares what it printed, and its exit
# status, with an expected file, byte for byte; QSP_UPDATE_EXPECTED set
# writes the file instead.
#   check_conformance.sh PROGRAM ARGUMENT EXPECTED [STREAM]
# ARGUMENT is the plugin file, or an option. STREAM "both" (the default)
# compares both streams as written; "stdout" or "stderr" compares that one
# alone, and the other must stay empty.
set -u
program=$1
argument=$2
expected=$3
stream=${4:-both}
case $stream in
both)
    actual=$("$program" "$argument" 2>&1)
    status=$?
    ;;
stdout | stderr)
    other=$(mktemp)
    trap 'rm -f "$other"' EXIT
    if [ "$stream" = stdout ]; then
        actual=$("$program" "$argument" 2>"$other")
    else
        actual=$("$program" "$argument" 2>&1 >"$other")
    fi
    status=$?
    if [ -s "$other" ]; then
        echo "FAILED: the other stream than $stream is not empty:"
        cat "$other"
        exit 1
    fi
    ;;
*)
    echo "usage: check_conformance.sh PROGRAM ARGUMENT EXPECTED [both|stdout|stderr]" >&2
    exit 2
    ;;
esac
actual=$(printf '%s\nexit status %d' "$actual" "$status")
# Rewritten only when asked for as the transcript command is: 1, yes,
# true or on, in any case.
case "${QSP_UPDATE_EXPECTED:-}" in
[1] | [yY][eE][sS] | [tT][rR][uU][eE] | [oO][nN])
    printf '%s\n' "$actual" >"$expected"
    echo "wrote ${expected##*/tests/}"
    exit 0
    ;;
esac
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "FAILED: the report differs from ${expected##*/tests/}"
    exit 1
fi
echo "ok: the report is ${expected##*/tests/}"
