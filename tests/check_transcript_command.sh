#!/usr/bin/env bash
# The transcript command as a user runs it: a program run with its streams
# apart or merged and its exit status, the level it passes on, a captured
# transcript read, a comparison that fails with a diff, and the update that
# rewrites the expected file. Usage: check_transcript_command.sh COMMAND
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect DESCRIPTION EXPECTED_STATUS EXPECTED_OUTPUT COMMAND...
    local what=$1 status=$2 expected=$3 actual code
    shift 3
    actual=$("$@" 2>&1)
    code=$?
    if [ "$code" == "$status" ] && [ "$actual" == "$expected" ]; then
        echo "ok: $what"
    else
        printf 'FAILED: %s\n  status %s, expected %s\n  output:\n%s\n  expected:\n%s\n' \
            "$what" "$code" "$status" "$actual" "$expected"
        failures=$((failures + 1))
    fi
}

program=(sh -c 'echo "out at level ${TEST_LEVEL:-none}"; echo "on_send: 0x5" >&2; echo "record 0x5"; exit 3')
expect "a program's streams apart, and its exit status" 0 \
"--- stdout
out at level 2
record 0x5
--- stderr
on_send: <record#1>
--- exit status 3" "$tool" --level 2 -- "${program[@]}"
expect "merged in the order written" 0 \
"out at level none
on_send: <record#1>
record <record#1>
--- exit status 3" "$tool" --merge -- sh -c 'echo "out at level ${TEST_LEVEL:-none}"; echo "on_send: 0x5" >&2; echo "record 0x5"; exit 3'

printf 'on_destroy: 0x7\nconf_destroy called (opaque 0x7 vs 0x9) ici 0x7\n' >"$work/captured"
expect "a captured transcript" 0 \
"on_destroy: <record#1>
conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>" "$tool" --input "$work/captured"

printf -- '--- stdout\nout at level 1\nrecord 0x5\n--- stderr\non_send: <record#1>\n--- exit status 3\n' >"$work/expected"
expect "a transcript that differs: the diff, and status 1" 1 \
"--- $work/expected
+++ this run
@@ -1,5 +1,5 @@
 --- stdout
-out at level 1
+out at level 2
 record 0x5
 --- stderr
 on_send: <record#1>
quillstone_transcript: the transcript differs from $work/expected; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff" \
    "$tool" --level 2 --expected "$work/expected" -- "${program[@]}"
expect "the update rewrites the expected file" 0 "quillstone_transcript: wrote $work/expected" \
    env QSP_UPDATE_EXPECTED=1 "$tool" --level 2 --expected "$work/expected" -- "${program[@]}"
expect "which the next run matches" 0 "" \
    "$tool" --level 2 --expected "$work/expected" -- "${program[@]}"
expect "a program that cannot be run" 0 \
"--- stdout
--- stderr
quillstone_transcript: cannot run $work/none: No such file or directory
--- exit status 127" "$tool" -- "$work/none"
expect "neither a program nor a file" 2 \
"$("$tool" --help 2>&1 | sed '1s/^/quillstone_transcript: a PROGRAM or --input\n/')" "$tool"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
