#!/usr/bin/env bash
# Runs the conformance report and compares what it printed, and its exit
# status, with an expected file, byte for byte, through the transcript
# command (TRANSCRIPT), which also writes the file instead when
# QSP_UPDATE_EXPECTED asks for it.
#   check_conformance.sh TRANSCRIPT EXPECTED STREAM PROGRAM ARGUMENT...
# STREAM "both" compares both streams as written; "stdout" or "stderr"
# compares that one alone, and the other must stay empty; "status" the exit
# status alone (a run under a memory checker, which may end a crashing
# child its own way: PROGRAM is then the checker). The last
# ARGUMENT, a path, reads PLUGIN_FILE where it shows in the output.
#
# With "both", the report's TAP form (--tap) is run too, and compared with
# EXPECTED's .tap file beside it where there is one; and `prove` must take
# it as passing when the report exits 0 and as failing otherwise (in the
# form of version 13: Debian's prove knows no later one).
set -u
transcript=$1
expected=$2
stream=$3
program=$4
shift 4
last=${!#}
plugin=$last
[[ $last == */* ]] || plugin=//
case $stream in
status)
    said=$("$program" "$@" 2>&1)
    status=$?
    want=$(tail -n 1 "$expected")
    if [ "exit status $status" != "$want" ]; then
        printf '%s\nFAILED: exit status %d, where %s expects %s\n' "$said" "$status" \
            "${expected##*/tests/}" "${want#exit status }"
        exit 1
    fi
    echo "ok: exit status $status, as ${expected##*/tests/} says"
    exit 0
    ;;
both)
    actual=$("$program" "$@" 2>&1)
    status=$?
    ;;
stdout | stderr)
    other=$(mktemp)
    trap 'rm -f "$other"' EXIT
    if [ "$stream" = stdout ]; then
        actual=$("$program" "$@" 2>"$other")
    else
        actual=$("$program" "$@" 2>&1 >"$other")
    fi
    status=$?
    if [ -s "$other" ]; then
        echo "FAILED: the other stream than $stream is not empty:"
        cat "$other"
        exit 1
    fi
    ;;
*)
    echo "usage: check_conformance.sh TRANSCRIPT EXPECTED both|stdout|stderr|status PROGRAM ARGUMENT..." >&2
    exit 2
    ;;
esac
actual=$(printf '%s\nexit status %d' "${actual//"$plugin"/PLUGIN_FILE}" "$status")
tap=${expected%.expected}.tap
if [ "$stream" = both ]; then
    tap_actual=$("$program" --tap "$@" 2>&1)
    tap_actual=$(printf '%s\nexit status %d' "${tap_actual//"$plugin"/PLUGIN_FILE}" "$?")
fi
# Compared, or rewritten, as every expected file of the project is.
same() {  # same FILE TEXT WHAT
    printf '%s\n' "$2" | "$transcript" --input - --expected "$1" || {
        echo "FAILED: the $3 differs from ${1##*/tests/}"
        return 1
    }
    echo "ok: the $3 is ${1##*/tests/}"
}
same "$expected" "$actual" report || exit 1
[ "$stream" = both ] || exit 0

if [ -e "$tap" ]; then
    same "$tap" "$tap_actual" "TAP report" || exit 1
fi
if ! command -v prove >/dev/null 2>&1; then
    echo "FAILED: prove is needed to read the TAP report (Debian: perl)"
    exit 1
fi
# prove runs "--exec" and the test file's name: the report's options, then
# the plugin file.
said=$(prove --exec "$program --tap=13 ${*:1:$#-1}" "$last" 2>&1)
proved=$?
if [ "$status" -eq 0 ] && [ $proved -ne 0 ]; then
    printf '%s\nFAILED: prove takes the TAP report of a report that exits 0 as failing\n' "$said"
    exit 1
fi
if [ "$status" -ne 0 ] && [ $proved -eq 0 ]; then
    printf '%s\nFAILED: prove takes the TAP report of a report that exits %d as passing\n' \
        "$said" "$status"
    exit 1
fi
echo "ok: prove takes the TAP report as $([ $proved -eq 0 ] && echo passing || echo failing)"
