#!/usr/bin/env bash
# Golden files of a program of any kind, through the transcript command:
# the user's own rules, expected lines that match by pattern, pending
# files and their review, and the expected files no test names. One case a
# run, as ctest registers them (tests/transcripts/CMakeLists.txt).
# Usage: golden_files.sh CASE COMMAND [PLAIN_COMMAND_OR_FUNCTION_FILE]: the
# command built without patterns for without_patterns, the CMake function's
# file for function_rules_pending_and_references.
#        golden_files.sh cases: the name of every case, one a line, as the
# case statement below names them (CMake registers one test for each).
set -u
if [ "$*" == cases ]; then
    sed -n 's/^\([a-z_]*\))$/\1/p' "$0"
    exit
fi
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments case:CASE tool:COMMAND more:[PLAIN_COMMAND_OR_FUNCTION_FILE...] -- "$@"
scratch
cd "$work" || exit 1

# A host maintainer's own program: what it prints changes from run to run
# (an address, a time, a duration, its process id, a port, a folder),
# but for what WORD says.
cat >own_program <<'PROGRAM'
#!/bin/sh
echo "broker 0x$(printf '%x' $$)00 up at $(date +%H:%M:%S) on port $((40000 + $$ % 1000))"
echo "worker pid=$$ took $(($$ % 97)) ms in spool/run.$$"
echo "client id $(od -An -N4 -tx4 /dev/urandom | tr -d ' ') ${WORD:-says hello}"
echo "broker 0x$(printf '%x' $$)00 down, port $((40000 + $$ % 1000)) closed"
PROGRAM
chmod +x own_program
cat >rules <<'RULES'
# The program's own volatile text, in the order it is met.
s/0x[0-9a-f]+/<broker#>/g
s/[0-9]{2}:[0-9]{2}:[0-9]{2}/<time>/
s/port ([0-9]+)/port <port#\1>/g
s/pid=[0-9]+/pid=<pid#>/
s|spool/run\.[0-9]+|<spool>|
s/took [0-9]+ ms/took <duration>/
RULES

# on_terminal COMMAND...: COMMAND on a terminal of its own, reading
# standard input as typed, its output with the terminal's carriage
# returns taken out; COMMAND's status.
on_terminal() {
    local command
    printf -v command '%q ' "$@"
    timeout 20 script -qec "$command" /dev/null | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# answered FILE COMMAND...: COMMAND on a terminal, FILE typed at it,
# without the terminal's echo of what was typed (which comes when the
# typing does, before the command asks or after).
answered() {
    local typed out status
    typed=$(cat "$1")$'\n'
    out=$(on_terminal "${@:2}" <"$1") && status=0 || status=$?
    printf '%s\n' "${out/"$typed"/}"
    return $status
}

# compare GOLDEN [OPTION...]: a run of the program compared with GOLDEN.
compare() { "$tool" --rules rules --expected "$1" "${@:2}" -- ./own_program; }

case $case in
own_program_made_stable)
    # A rules file and one masked line: the golden file holds across runs,
    # and a real change is still caught.
    expect "the golden file written" 0 "quillstone_transcript: wrote golden" \
        "$tool" --rules rules --expected golden --update -- ./own_program
    sed -i 's/^client id [0-9a-f]* says hello$/client id [0-9a-f]{8} says hello (re)/' golden
    check "the golden file, named by the rules, with its one masked line" \
"--- stdout
broker <broker#1> up at <time> on port <port#1>
worker pid=<pid#1> took <duration> in <spool>
client id [0-9a-f]{8} says hello (re)
broker <broker#1> down, port <port#1> closed
--- stderr
--- exit status 0" "$(cat golden)"
    for run in 1 2 3; do
        expect "run $run agrees with it" 0 "" compare golden
    done
    expect "a real change is caught" 1 \
"--- golden
+++ this run
@@ -1,7 +1,7 @@
 --- stdout
 broker <broker#1> up at <time> on port <port#1>
 worker pid=<pid#1> took <duration> in <spool>
-client id [0-9a-f]{8} says hello (re)
+client id XXXXXXXX says goodbye
 broker <broker#1> down, port <port#1> closed
 --- stderr
 --- exit status 0
quillstone_transcript: the transcript differs from golden; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff" \
        bash -c 'set -o pipefail; WORD="says goodbye" "$@" |
                 sed -E "s/^\+client id [0-9a-f]{8}/+client id XXXXXXXX/"' \
        - "$tool" --rules rules --expected golden --no-pending -- ./own_program
    ;;
rules_in_order_after_the_built_in_names)
    # Each rule sees the line as the built-in names and the rules before it
    # left it; a role's names go on from the built-in ones; d drops a line.
    cat >ordered <<'RULES'
s/on_send: (<record#[0-9]+>)/sent \1/
s/sent/SENT/g
/^debug/d
s/(conn) ([0-9]+) to ([0-9]+)/\1 <conn#\2> to <record#\3>/
s/^(a+)/[\1]/
RULES
    printf '%s\n' "on_send: 0x55d0c0e00060" "debug: noise" "conn 7 to 12, conn 8 to 12" \
        "conn 7 to 13" "aaa aa" "on_destroy: 0x55d0c0e00060" >run
    printf 'last, no newline: conn 7 to 1' >>run
    expect "the rules applied, line by line" 0 \
"SENT <record#1>
conn <conn#1> to <record#2>, conn 8 to 12
conn <conn#1> to <record#3>
[aaa] aa
on_destroy: <record#1>
last, no newline: conn <conn#1> to <record#4>" "$tool" --rules ordered --input run
    # Empty matches, as sed takes them: none right where a match ended.
    printf 's/b*/-/g\ns/^$/(empty)/\n' >empty
    expect "empty matches" 0 "-x-x-
-
-y-" "$tool" --rules empty --input - <<<$'xbbx\n\ny'
    ;;
rules_that_cannot_be_read)
    # Exit status 2 naming the file and line of the first rule that cannot
    # be read, comments and blank lines counted.
    while IFS='|' read -r rule message; do
        printf '# a comment\n\n  s/ok/fine/  \n%s\n' "$rule" >bad
        expect "refused: $rule" 2 "quillstone_transcript: bad:4: $message" \
            "$tool" --rules bad --input /dev/null
    done <<'CASES'
s/(/x/|the pattern does not compile: missing ): (
s/a/\2/|\2 names a group the pattern does not have (it has 0)
s/a(b)/<x#\3>/|\3 names a group the pattern does not have (it has 1)
s/a/b/q|unknown flags "q" after the replacement (g, for every match, is the only one)
s/a/\q/|unknown escape \q in the replacement (\0 to \9, \\, \< and \/ are known)
s/a/b|a rule is s/PATTERN/REPLACEMENT/, s/PATTERN/REPLACEMENT/g or /PATTERN/d, not "s/a/b"
/a/x|a rule is s/PATTERN/REPLACEMENT/, s/PATTERN/REPLACEMENT/g or /PATTERN/d, not "/a/x"
sxaxbx|a rule is s/PATTERN/REPLACEMENT/, s/PATTERN/REPLACEMENT/g or /PATTERN/d, not "sxaxbx"
s//b/|an empty pattern
CASES
    expect "a missing rules file" 2 \
        "quillstone_transcript: cannot read the rules none: No such file or directory" \
        "$tool" --rules none --input /dev/null
    ;;
masks_kept_by_update)
    # --update rewrites the rest and keeps each masked line that still
    # matches; one that no longer does gives way to the line it missed.
    printf '%s\n' "took [0-9]+ ms (re)" "at ??:??:?? (glob)" "id \* * (glob)" "plain" \
        "count [0-9]+ (re)" >golden
    printf '%s\n' "took 15 ms" "at 10:11:12" "id * 77" "plain, changed" "count many" >run
    expect "the update" 0 "quillstone_transcript: wrote golden" \
        "$tool" --update --expected golden --input run
    check "the masks that match, kept" \
"took [0-9]+ ms (re)
at ??:??:?? (glob)
id \* * (glob)
plain, changed
count many" "$(cat golden)"
    ;;
masks_matched_and_missed)
    printf '%s\n' "a (re)" "x [0-9]+ (re)" "keep" "y ?z (glob)" "glob \? (glob)" >golden
    printf '%s\n' "a" "x 12" "keep" "y az" "glob ?" >run
    expect "every mask matches" 0 "" "$tool" --expected golden --input run
    printf '%s\n' "a" "x 1a" "keep" "y azz" "glob !" >run
    expect "each mask that does not match is a change" 1 \
"--- golden
+++ this run
@@ -1,5 +1,5 @@
 a
-x [0-9]+ (re)
+x 1a
 keep
-y ?z (glob)
-glob \? (glob)
+y azz
+glob !
quillstone_transcript: the transcript differs from golden; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff" \
        "$tool" --expected golden --input run --no-pending
    printf '%s\n' "x ( (re)" >golden
    expect "an (re) line that does not compile" 2 \
        "quillstone_transcript: golden:1: the (re) line's pattern does not compile: missing ): x (" \
        "$tool" --expected golden --input run
    ;;
pending_beside_the_golden_file)
    printf 'old\nwhen [0-9]+ (re)\n' >golden
    printf 'new\nwhen 5\n' >run
    expect "a run that differs says where it is pending" 1 \
"--- golden
+++ this run
@@ -1,2 +1,2 @@
-old
+new
 when 5
quillstone_transcript: the transcript differs from golden; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff
quillstone_transcript: this run's transcript is pending in golden.new; take it with --review . (or --accept-all .)" \
        "$tool" --expected golden --input run
    check "leaves what --update writes pending, its mask kept" "new
when [0-9]+ (re)" "$(cat golden.new)"
    expect "a run that agrees" 0 "" "$tool" --expected golden --input - <<<$'old\nwhen 6'
    check "takes it away" "" "$(ls golden.new 2>/dev/null)"
    "$tool" --no-pending --expected golden --input run >/dev/null
    check "with --no-pending, a run that differs leaves none" "" "$(ls golden.new 2>/dev/null)"
    ;;
pending_under_a_folder)
    printf 'old\n' >golden
    expect "a run that differs says where it is pending" 1 \
"--- $work/golden
+++ this run
@@ -1 +1 @@
-old
+new
quillstone_transcript: the transcript differs from $work/golden; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff
quillstone_transcript: this run's transcript is pending in pending$work/golden.new; take it with --review pending (or --accept-all pending)" \
        "$tool" --expected "$work/golden" --pending-dir pending --input - <<<new
    check "under the folder, by the golden file's whole path" "new" "$(cat "pending$work/golden.new")"
    expect "taken" 0 "quillstone_transcript: took pending$work/golden.new as $work/golden" \
        "$tool" --accept-all pending
    check "the golden file replaced whole" "new" "$(cat golden)"
    check "and nothing left pending" "" "$(find pending -name '*.new')"
    ;;
review_on_a_terminal)
    # Three pending files, answered one by one: taken, skipped, rejected.
    for name in a b c; do
        printf 'old %s\n' $name >$name
        printf 'new %s\n' $name >$name.new
    done
    printf 'plain\n' >d.new  # no golden file beside it: no pending file
    printf 'huh\nt\ns\nr\n' >answers
    expect "the review" 0 \
"(1 of 3) ./a.new
--- ./a
+++ ./a.new
@@ -1 +1 @@
-old a
+new a
take, skip or reject it? [t/s/r/q] t takes it, s skips it, r rejects it, q skips it and the rest
take, skip or reject it? [t/s/r/q] quillstone_transcript: took ./a.new as ./a
(2 of 3) ./b.new
--- ./b
+++ ./b.new
@@ -1 +1 @@
-old b
+new b
take, skip or reject it? [t/s/r/q] quillstone_transcript: skipped ./b.new
(3 of 3) ./c.new
--- ./c
+++ ./c.new
@@ -1 +1 @@
-old c
+new c
take, skip or reject it? [t/s/r/q] quillstone_transcript: rejected ./c.new" \
        answered answers "$tool" --review
    check "a taken, b pending, c as it was" "new a|old b|new b|old c|" \
        "$(cat a b b.new c 2>&1 | tr '\n' '|'; ls c.new 2>/dev/null)"
    printf 'q\n' >answers
    expect "a quit skips the rest" 0 \
"(1 of 1) ./b.new
--- ./b
+++ ./b.new
@@ -1 +1 @@
-old b
+new b
take, skip or reject it? [t/s/r/q] quillstone_transcript: skipped ./b.new" \
        answered answers "$tool" --review .
    expect "not on a terminal" 2 \
        "quillstone_transcript: --review asks on a terminal, which standard input is not; without one, --accept-all or --reject-all" \
        "$tool" --review </dev/null
    ;;
accept_and_reject_all)
    mkdir -p tree/sub
    for name in tree/a tree/sub/b; do
        printf 'old\n' >$name
        printf 'new\n' >$name.new
    done
    expect "rejected" 0 "quillstone_transcript: rejected tree/a.new
quillstone_transcript: rejected tree/sub/b.new" "$tool" --reject-all tree
    check "the golden files as they were" "old|old|" "$(cat tree/a tree/sub/b | tr '\n' '|'; ls tree/*.new tree/sub/*.new 2>/dev/null)"
    printf 'new\n' >tree/a.new
    expect "accepted" 0 "quillstone_transcript: took tree/a.new as tree/a" "$tool" --accept-all tree
    check "the golden file replaced" "new|" "$(cat tree/a | tr '\n' '|'; ls tree/a.new 2>/dev/null)"
    expect "nothing pending" 0 "quillstone_transcript: no pending transcripts under tree" \
        "$tool" --accept-all tree
    ;;
function_rules_pending_and_references)
    # Through the CMake function: RULES, the pending file under the build
    # tree, its review, and the golden files no test names.
    function_file=${more[0]}
    mkdir src
    cp own_program rules src/
    echo 's/id [0-9a-f]{8}/id <id>/' >>src/rules
    cat >src/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(golden NONE)
enable_testing()
add_executable(quillstone_probe::transcript IMPORTED)
set_target_properties(quillstone_probe::transcript PROPERTIES IMPORTED_LOCATION ${TOOL})
include(${FUNCTION_FILE})
quillstone_probe_add_transcript_test(NAME own.transcript
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/own_program EXPECTED golden/own.transcript RULES rules)
add_subdirectory(more)
CMAKE
    mkdir src/more src/golden src/golden/old
    cat >src/more/CMakeLists.txt <<'CMAKE'
quillstone_probe_add_transcript_test(NAME echo.transcript COMMAND echo hi
    EXPECTED ../golden/echo.transcript)
CMAKE
    printf -- '--- stdout\nhi\n--- stderr\n--- exit status 0\n' >src/golden/echo.transcript
    printf 'no test names it\n' >src/golden/old/stale.transcript
    printf 'reviewed by hand\n' >src/golden/own.transcript
    cmake -S src -B build -DTOOL="$tool" -DFUNCTION_FILE="$function_file" >configure.log 2>&1 ||
        { cat configure.log; exit 1; }
    expect "the test fails" 8 "" sh -c 'ctest --test-dir build >/dev/null 2>&1'
    check "its transcript pending under the build tree" "golden/own.transcript.new" \
        "$(cd build/pending_transcripts && find . -name '*.new' | sed 's|.*/src/||')"
    expect "taken" 0 "quillstone_transcript: took build/pending_transcripts$work/src/golden/own.transcript.new as $work/src/golden/own.transcript" \
        "$tool" --accept-all build/pending_transcripts
    expect "then the tests pass" 0 "" sh -c 'ctest --test-dir build >/dev/null 2>&1'
    expect "the one stale golden file listed" 1 "../src/golden/old/stale.transcript" \
        sh -c 'cd build && "$@"' - "$tool" --unreferenced ../src/golden
    rm src/golden/old/stale.transcript
    expect "and none once it is gone" 0 "" sh -c 'cd build && "$@"' - "$tool" --unreferenced ../src/golden
    expect "without the references" 2 \
        "quillstone_transcript: cannot read the references quillstone_transcript.references: No such file or directory" \
        "$tool" --unreferenced src/golden
    ;;
without_patterns)
    # Built without RE2: rules and (re) lines refused, globs matched.
    plain=${more[0]}
    expect "--rules" 2 "quillstone_transcript: --rules needs patterns, and this quillstone_transcript was built without pattern support (RE2 was not found when it was built)" \
        "$plain" --rules rules --input /dev/null
    printf 'x [0-9] (re)\n' >golden
    expect "an (re) line" 2 "quillstone_transcript: golden:1: the (re) line's pattern does not compile: this quillstone_transcript was built without pattern support (RE2 was not found when it was built)" \
        "$plain" --expected golden --input - <<<"x 1"
    printf 'x * (glob)\n' >golden
    expect "a (glob) line" 0 "" "$plain" --expected golden --input - <<<"x 1"
    ;;
*)
    fail "no case $case"
    ;;
esac
finish
