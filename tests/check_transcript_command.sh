#!/usr/bin/env bash
# The transcript command as a user runs it: a program run with its streams
# apart or merged and its exit status, the level it passes on, a captured
# transcript read, a comparison that fails with a diff, and the update that
# rewrites the expected file; then what a hostile program or a broken file
# system does to it: long lines, writes and reads that fail, programs that
# do not end. Usage: check_transcript_command.sh COMMAND
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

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


# Whatever a program prints: a long run-on token is a line like any other.
long=$(head -c 60000 /dev/zero | tr '\0' f)
expect "a line with a 60 KB address" 0 \
"--- stdout
0x$long
--- stderr
--- exit status 0" "$tool" -- sh -c "echo 0x$long"
head -c 10000000 /dev/zero | tr '\0' 7 >"$work/long"
printf '\n\0\001\377 on_send: 0x5\n' >>"$work/long"
expect "a line of 10 MB, and bytes that are not text, passed through" 0 "" \
    sh -c '"$1" --colours drop --input "$2" | cmp - "$2"' - "$tool" "$work/long"

# Failures are failures: nothing unwritten is reported written, nothing
# unread is taken for empty, and an expected file is replaced whole or not.
expect "an update that cannot write" 2 \
"quillstone_transcript: cannot write /dev/full: not a regular file; it is left as it was" \
    "$tool" --update --expected /dev/full -- echo hi
printf 'the old expected file\n' >"$work/kept"
expect "an update on a full file system leaves the old file" 2 \
"quillstone_transcript: cannot write $work/kept: File too large; it is left as it was" \
    bash -c 'trap "" XFSZ; ulimit -f 1; exec "$@"' - "$tool" --update --expected "$work/kept" -- \
    head -c 5000 /dev/zero
expect "which is whole" 0 "the old expected file" cat "$work/kept"
expect "no temporary file is left beside it" 0 "$work/kept" ls "$work/kept"*
printf 'old\n' >"$work/target" && ln -s target "$work/link"
expect "an update through a link" 0 "quillstone_transcript: wrote $work/link" \
    "$tool" --update --expected "$work/link" --input - <<<"new"
expect "writes the file it names, and the link stays" 0 "new
$work/target" sh -c 'cat "$1" && readlink -f "$1"' - "$work/link"
expect "standard output that cannot be written" 2 \
    "quillstone_transcript: cannot write standard output: No space left on device" \
    sh -c '"$1" -- echo hi >/dev/full' - "$tool"
expect "a missing --input" 2 \
    "quillstone_transcript: cannot read the transcript $work/none: No such file or directory" \
    "$tool" --input "$work/none"
expect "a directory as --input" 2 \
    "quillstone_transcript: cannot read the transcript $work: Is a directory" "$tool" --input "$work"
expect "a missing --input does not empty the expected file" 2 \
    "quillstone_transcript: cannot read the transcript $work/none: No such file or directory" \
    "$tool" --update --expected "$work/kept" --input "$work/none"
expect "which is whole" 0 "the old expected file" cat "$work/kept"
if [ "$(id -u)" -ne 0 ]; then  # root reads any file
    printf 'x\n' >"$work/unreadable" && chmod 000 "$work/unreadable"
    expect "an unreadable --input" 2 \
        "quillstone_transcript: cannot read the transcript $work/unreadable: Permission denied" \
        "$tool" --input "$work/unreadable"
fi
expect "an empty transcript and a missing expected file" 2 \
"quillstone_transcript: the expected transcript $work/none does not exist; create it with --update (or QSP_UPDATE_EXPECTED=1) and review it" \
    "$tool" --expected "$work/none" --input /dev/null
expect "an empty transcript and a directory as expected file" 2 \
    "quillstone_transcript: cannot read the expected transcript $work: Is a directory" \
    "$tool" --expected "$work" --input /dev/null
printf 'on_send: <record#1>\n' >"$work/one"
expect "QSP_UPDATE_EXPECTED=0 is no" 1 \
"--- $work/one
+++ this run
@@ -1 +1 @@
-on_send: <record#1>
+on_send: 0x5 again
quillstone_transcript: the transcript differs from $work/one; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff" \
    env QSP_UPDATE_EXPECTED=0 "$tool" --expected "$work/one" --input - <<<"on_send: 0x5 again"
expect "QSP_UPDATE_EXPECTED=On is yes" 0 "quillstone_transcript: wrote $work/one" \
    env QSP_UPDATE_EXPECTED=On "$tool" --expected "$work/one" --input - <<<"on_send: 0x5 again"

# It ends: when the program exits, whatever it left behind; or at the
# timeout, with the program's whole process group. (The outer timeout only
# keeps a hang from holding the suite.)
expect "a child left holding the output" 0 \
"--- stdout
done
--- stderr
--- its output was still held open a second after it exited, by a process it left behind: read no further
--- exit status 0" timeout 20 "$tool" -- sh -c 'sleep 5 & echo done'
expect "a program that runs too long" 1 \
"--- stdout
started
--- stderr
--- timed out after 1 s: its process group was killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 1 s" \
    timeout 20 "$tool" --timeout 1 -- sh -c 'echo started; sleep 30 & sleep 30'
expect "a timed-out run does not update" 1 \
    "quillstone_transcript: the program ran longer than 1 s; $work/kept is left as it was" \
    timeout 20 "$tool" --timeout 1 --update --expected "$work/kept" -- sleep 30
for level in x -1 +1 2147483648; do
    expect "--level $level is refused" 2 "quillstone_transcript: --level takes a whole number \
from 0 to 2147483647, not \"$level\"" "$tool" --level "$level" -- true
done
expect "--level takes the largest int" 0 "--- stdout
--- stderr
--- exit status 0" "$tool" --level 2147483647 -- true
expect "--timeout takes whole seconds" 2 \
    'quillstone_transcript: --timeout takes a whole number of seconds above 0, not "0"' \
    "$tool" --timeout 0 -- true
help=$("$tool" --help)
for word in --merge --colours --level --timeout --input --expected --update --help \
    QSP_UPDATE_EXPECTED; do
    expect "--help tells of $word" 0 "yes" bash -c '[[ $1 == *"$2"* ]] && echo yes' - "$help" "$word"
done

finish
