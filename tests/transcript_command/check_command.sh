#!/usr/bin/env bash
# The transcript command as a user runs it: a program run with its streams
# apart or merged and its exit status, the level it passes on, a captured
# transcript read, a comparison that fails with a diff, and the update that
# rewrites the expected file; then what a hostile program or a broken file
# system does to it: long lines, writes and reads that fail, programs that
# do not end, signals, terminals, memory running out. One case a test:
#
#   check_command.sh cases
#       The name of every case, one a line (tests/transcripts/CMakeLists.txt
#       registers each as the test transcript.command.NAME). A case of a
#       table of values is NAME.KEY, one for each KEY of its table.
#   check_command.sh run COMMAND BUILD CASE
#       The case CASE, of the transcript command COMMAND. BUILD is
#       "sanitized" for a command whose runtime takes no limit of its
#       address space, otherwise "plain". Status 77, with the reason, when
#       the case cannot be seen here (by root, or in a sanitized build).
set -u
# (Its folder found without a process: every case is a run of the script.)
[[ $0 == */* ]] && here=${0%/*} || here=.
# shellcheck source=../lib.sh
source "$here/../lib.sh"

# limited KB COMMAND...: COMMAND with its address space limited to KB
# kilobytes (without a limit for a sanitized command).
limited() {
    local kb=$1
    shift
    if [ "$build" == sanitized ]; then "$@"; else (ulimit -v "$kb" && exec "$@"); fi
}
# skipped REASON: the case cannot be seen here.
skipped() {
    echo "skipped: $1"
    exit 77
}
# on_terminal COMMAND...: COMMAND on a terminal of its own, its output
# with the terminal's carriage returns taken out; COMMAND's status.
on_terminal() {
    local command
    printf -v command '%q ' "$@"
    timeout 20 script -qec "$command" /dev/null </dev/null | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# needs_script: the terminal's cases run on one that script makes.
needs_script() {
    command -v script >/dev/null 2>&1 && return 0
    fail "script (util-linux) is needed for the terminal's cases"
    finish
}
# wait_for FILE: until FILE exists, for 20 s at most (looking every 10 ms,
# as what it waits for comes in a few).
wait_for() {
    local i
    for ((i = 0; i < 2000; i++)); do
        [ -e "$1" ] && return 0
        sleep 0.01
    done
    return 1
}
# running PID...: each PID still running (a zombie has ended).
running() {
    local pid
    for pid in "$@"; do
        [ -r "/proc/$pid/stat" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat")" != Z ] && echo "$pid"
    done
    return 0
}
# left_running PID...: those of PID still running after the time a kill
# takes (5 s at most).
left_running() {
    local i
    for ((i = 0; i < 50; i++)); do
        [ -n "$(running "$@")" ] || return 0
        sleep 0.1
    done
    running "$@"
}
# A program that ends on a signal, writing which to $work/trapper.got,
# with a child that ignores it; $work/trapper.pids holds both their ids.
write_trapper() {
    cat >"$work/trapper" <<'EOF'
for signal in TERM INT HUP QUIT; do trap "echo got $signal >$0.got; exit 5" $signal; done
(trap '' TERM INT HUP QUIT && exec sleep 60) &
echo "$$ $!" >"$0.pids"
wait
EOF
}
# The old expected file an update must leave whole, and the folder's
# listing beside it.
write_kept() {
    printf 'the old expected file\n' >"$work/kept"
    listing=$(ls -A "$work")
}

# A program that prints at its level on both streams and ends with 3.
program=(sh -c 'echo "out at level ${TEST_LEVEL:-none}"; echo "on_send: 0x5" >&2; echo "record 0x5"; exit 3')

case_streams_apart_with_level_and_status() {
    expect "a program's streams apart, and its exit status" 0 \
"--- stdout
out at level 2
record 0x5
--- stderr
on_send: <record#1>
--- exit status 3" "$tool" --level 2 -- "${program[@]}"
}
case_merged_in_the_order_written() {
    expect "merged in the order written" 0 \
"out at level none
on_send: <record#1>
record <record#1>
--- exit status 3" "$tool" --merge -- sh -c 'echo "out at level ${TEST_LEVEL:-none}"; echo "on_send: 0x5" >&2; echo "record 0x5"; exit 3'
}
case_captured_transcript() {
    printf 'on_destroy: 0x7\nconf_destroy called (opaque 0x7 vs 0x9) ici 0x7\n' >"$work/captured"
    expect "a captured transcript" 0 \
"on_destroy: <record#1>
conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>" "$tool" --input "$work/captured"
}
case_shows_a_difference() {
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
quillstone_transcript: the transcript differs from $work/expected; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff
quillstone_transcript: this run's transcript is pending in $work/expected.new; take it with --review $work (or --accept-all $work)" \
        "$tool" --level 2 --expected "$work/expected" -- "${program[@]}"
}
case_update_rewrites_what_the_next_run_matches() {
    printf -- '--- stdout\nout at level 1\nrecord 0x5\n--- stderr\non_send: <record#1>\n--- exit status 3\n' >"$work/expected"
    expect "the update rewrites the expected file" 0 "quillstone_transcript: wrote $work/expected" \
        env QSP_UPDATE_EXPECTED=1 "$tool" --level 2 --expected "$work/expected" -- "${program[@]}"
    expect "which the next run matches" 0 "" \
        "$tool" --level 2 --expected "$work/expected" -- "${program[@]}"
}
# A program that cannot be run has no transcript, and no golden is written
# for it.
declare -A values_cannot_run=([missing]=none [empty_name]="" [not_executable]=unrunnable)
case_cannot_run() {
    local target=$1 reason
    [ "$target" != unrunnable ] || { : >"$work/unrunnable"; chmod 644 "$work/unrunnable"; }
    reason=$([ "$target" == none ] && echo "No such file or directory" || echo "Permission denied")
    expect "a program that cannot be run ($reason)" 2 \
        "quillstone_transcript: cannot run $work/$target: $reason" "$tool" -- "$work/$target"
    expect "nor updated: $work/$target" 2 \
        "quillstone_transcript: cannot run $work/$target: $reason" \
        "$tool" --update --expected "$work/golden" -- "$work/$target"
    expect "so no golden was written for it" 1 "" test -e "$work/golden"
}
case_neither_a_program_nor_a_file() {
    expect "neither a program nor a file" 2 \
"$("$tool" --help 2>&1 | sed '1s/^/quillstone_transcript: a PROGRAM or --input\n/')" "$tool"
}

# Whatever a program prints: a long run-on token is a line like any other.
case_a_60_kb_token() {
    local long
    long=$(head -c 60000 /dev/zero | tr '\0' f)
    expect "a line with a 60 KB address" 0 \
"--- stdout
0x$long
--- stderr
--- exit status 0" "$tool" -- sh -c "echo 0x$long"
}
case_a_10_mb_line_and_bytes_not_text() {
    head -c 10000000 /dev/zero | tr '\0' 7 >"$work/long"
    printf '\n\0\001\377 on_send: 0x5\n' >>"$work/long"
    expect "a line of 10 MB, and bytes that are not text, passed through" 0 "" \
        sh -c '"$1" --colours drop --input "$2" | cmp - "$2"' - "$tool" "$work/long"
}

# Failures are failures: nothing unwritten is reported written, nothing
# unread is taken for empty, and an expected file is replaced whole or not.
case_update_to_a_device() {
    expect "an update that cannot write" 2 \
"quillstone_transcript: cannot write /dev/full: not a regular file; it is left as it was" \
        "$tool" --update --expected /dev/full -- echo hi
}
# A limit of 1 MB, which the files a coverage build's runtime writes at an
# exec and at the exit stay under, and a transcript of 2 MB.
declare -A values_update_past_a_file_size_limit=([sigxfsz_ignored]=ignored [sigxfsz_default]=default)
case_update_past_a_file_size_limit() {
    local xfsz=$1 trap_action
    write_kept
    [ "$xfsz" == ignored ] && trap_action='""' || trap_action=-
    expect "an update past a file-size limit, SIGXFSZ $xfsz by the caller, fails to write" 2 \
"quillstone_transcript: cannot write $work/kept: File too large; it is left as it was" \
        bash -c "trap $trap_action XFSZ; ulimit -f 1024; exec \"\$@\"" - "$tool" --update \
        --expected "$work/kept" -- head -c 2000000 /dev/zero
    expect "which is whole" 0 "the old expected file" cat "$work/kept"
    expect "and no temporary file is left beside it" 0 "$listing" ls -A "$work"
}
case_program_past_its_own_file_size_limit() {
    expect "while the program it runs is ended by SIGXFSZ at its own limit, as it would be" 0 \
"--- stdout
--- stderr
--- killed by signal $(kill -l XFSZ)" "$tool" -- \
        sh -c 'ulimit -f 1; exec head -c 5000 /dev/zero >"$1"' - "$work/limited"
}
case_update_through_a_link() {
    printf 'old\n' >"$work/target" && ln -s target "$work/link"
    expect "an update through a link" 0 "quillstone_transcript: wrote $work/link" \
        "$tool" --update --expected "$work/link" --input - <<<"new"
    expect "writes the file it names, and the link stays" 0 "new
$work/target" sh -c 'cat "$1" && readlink -f "$1"' - "$work/link"
}
case_update_through_dangling_links() {
    mkdir "$work/links" && ln -s made "$work/links/dangling" && ln -s dangling "$work/links/to_dangling"
    expect "an update through links to a file not made yet" 0 \
        "quillstone_transcript: wrote $work/links/to_dangling" \
        "$tool" --update --expected "$work/links/to_dangling" --input - <<<"made"
    expect "makes the file they name, and the links stay" 0 "made
dangling
made" sh -c 'cat "$1/made" && readlink "$1/to_dangling" "$1/dangling"' - "$work/links"
}
case_update_of_a_248_byte_name() {
    local long_name
    long_name=$(head -c 248 /dev/zero | tr '\0' n)
    mkdir "$work/names"
    expect "an update of a file whose name is 248 bytes long" 0 \
        "quillstone_transcript: wrote $work/names/$long_name" \
        "$tool" --update --expected "$work/names/$long_name" --input - <<<"named"
    expect "writes it, and nothing beside it" 0 "named
$long_name" sh -c 'cat "$1/$2" && ls -A "$1"' - "$work/names" "$long_name"
}
case_expected_file_not_regular() {
    expect "an expected file that is no regular file" 2 \
        "quillstone_transcript: cannot read the expected transcript /dev/zero: not a regular file" \
        timeout 20 "$tool" --expected /dev/zero --input /dev/null
}
case_standard_output_full() {
    expect "standard output that cannot be written" 2 \
        "quillstone_transcript: cannot write standard output: No space left on device" \
        sh -c '"$1" -- echo hi >/dev/full' - "$tool"
}
case_missing_input() {
    expect "a missing --input" 2 \
        "quillstone_transcript: cannot read the transcript $work/none: No such file or directory" \
        "$tool" --input "$work/none"
}
case_directory_as_input() {
    expect "a directory as --input" 2 \
        "quillstone_transcript: cannot read the transcript $work: Is a directory" "$tool" --input "$work"
}
case_missing_input_keeps_the_expected_file() {
    write_kept
    expect "a missing --input does not empty the expected file" 2 \
        "quillstone_transcript: cannot read the transcript $work/none: No such file or directory" \
        "$tool" --update --expected "$work/kept" --input "$work/none"
    expect "which is whole" 0 "the old expected file" cat "$work/kept"
}
case_unreadable_input() {
    [ "$(id -u)" -ne 0 ] || skipped "root reads any file"
    printf 'x\n' >"$work/unreadable" && chmod 000 "$work/unreadable"
    expect "an unreadable --input" 2 \
        "quillstone_transcript: cannot read the transcript $work/unreadable: Permission denied" \
        "$tool" --input "$work/unreadable"
}
case_empty_expected_name() {
    expect "an empty name for the expected file" 2 \
        'quillstone_transcript: --expected takes a file name, not ""' "$tool" --expected "" --input /dev/null
}
case_expected_file_missing() {
    expect "an empty transcript and a missing expected file" 2 \
"quillstone_transcript: the expected transcript $work/none does not exist; create it with --update (or QSP_UPDATE_EXPECTED=1) and review it" \
        "$tool" --expected "$work/none" --input /dev/null
}
case_expected_file_a_directory() {
    expect "an empty transcript and a directory as expected file" 2 \
        "quillstone_transcript: cannot read the expected transcript $work: Is a directory" \
        "$tool" --expected "$work" --input /dev/null
}
case_update_variable_0_is_no() {
    printf 'on_send: <record#1>\n' >"$work/one"
    expect "QSP_UPDATE_EXPECTED=0 is no" 1 \
"--- $work/one
+++ this run
@@ -1 +1 @@
-on_send: <record#1>
+on_send: 0x5 again
quillstone_transcript: the transcript differs from $work/one; after a deliberate change, rewrite it with --update (or QSP_UPDATE_EXPECTED=1) and review the diff
quillstone_transcript: this run's transcript is pending in $work/one.new; take it with --review $work (or --accept-all $work)" \
        env QSP_UPDATE_EXPECTED=0 "$tool" --expected "$work/one" --input - <<<"on_send: 0x5 again"
}
case_update_variable_On_is_yes() {
    printf 'on_send: <record#1>\n' >"$work/one"
    expect "QSP_UPDATE_EXPECTED=On is yes" 0 "quillstone_transcript: wrote $work/one" \
        env QSP_UPDATE_EXPECTED=On "$tool" --expected "$work/one" --input - <<<"on_send: 0x5 again"
}

# It ends: when the program exits, whatever it left behind; or at the
# timeout, with the program's whole process group. (The outer timeout only
# keeps a hang from holding the suite.)
case_child_left_holding_the_output() {
    expect "a child left holding the output" 0 \
"--- stdout
done
--- stderr
--- its output was still held open a second after it exited, by a process it left behind: read no further
--- exit status 0" timeout 20 "$tool" -- sh -c 'sleep 5 & echo done'
}
case_runs_too_long() {
    expect "a program that runs too long" 1 \
"--- stdout
started
--- stderr
--- timed out after 1 s: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 1 s" \
        timeout 20 "$tool" --timeout 1 -- sh -c 'echo started; sleep 30 & sleep 30'
}
case_program_in_the_commands_process_group() {
    expect "a program that moves into the command's own process group is ended all the same" 1 \
"--- stdout
--- stderr
--- timed out after 1 s: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 1 s" \
        timeout 20 "$tool" --timeout 1 -- perl -e 'setpgrp(0, getpgrp(getppid())) or die; sleep 60'
}
# What it keeps of a program's output is bounded: the rest is read and
# dropped, so that the program runs on to its end or its timeout.
# (Lines of 4 KB, so that even a slow build reads the 8 MiB it keeps in
# well under the 2 s.)
case_writes_without_end() {
    expect "a program that writes without end, in bounded memory" 1 \
"(4096 bytes of y)
(4096 bytes of y)
--- output cut after 8388608 bytes
--- stderr
--- timed out after 2 s: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 2 s" \
        limited 200000 bash -c 'set -o pipefail
        timeout 20 "$1" --timeout 2 -- yes "$(head -c 4095 /dev/zero | tr "\\0" y)" 2>&1 |
        awk "!/[^y]/ && length(\$0) {print \"(\" length(\$0) + 1 \" bytes of y)\"; next} {print}" | tail -n 7' \
        - "$tool"
}
# (A line of a alone is told by having no other byte: awk takes most of a
# second to match the 8 MB line against ^a+$.)
case_output_cut_inside_a_line() {
    printf '%s\n' 'echo on_send: 0x5 >&2' "head -c 9000000 /dev/zero | tr '\\0' a" echo 'exit 3' \
        >"$work/writer"
    expect "output cut inside a line, the other stream read, and the program's own end" 0 \
"--- stdout
(8388608 bytes of a)
--- output cut after 8388608 bytes
--- stderr
on_send: <record#1>
--- exit status 3" \
        bash -c 'set -o pipefail; "$1" -- sh "$2" |
        awk "!/[^a]/ && length(\$0) {print \"(\" length(\$0) \" bytes of a)\"; next} {print}"' - "$tool" "$work/writer"
}
# The program's end is seen however the command was started: by a caller
# that blocks SIGCHLD, or ignores it. (The program closes its output
# before it ends, so that nothing else wakes the command.) The program
# gets the caller's mask and dispositions back.
declare -A values_caller_with_sigchld=(
    [blocked]='sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGCHLD)) or die'
    [ignored]='$SIG{CHLD} = "IGNORE"')
case_caller_with_sigchld() {
    local caller=$1
    expect "a caller that runs: $caller" 0 \
"--- stdout
--- stderr
--- exit status 0" timeout 20 perl -MPOSIX -e "$caller; exec @ARGV or die" \
        "$tool" -- sh -c 'exec >&- 2>&-; sleep 0.3'
}
case_program_has_the_callers_mask() {
    expect "whose mask the program has" 0 "--- stdout
$(printf 'SigBlk:\t%016x' $((1 << ($(kill -l CHLD) - 1))))
--- stderr
--- exit status 0" perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGCHLD)) or die;
    exec @ARGV or die' "$tool" -- grep SigBlk /proc/self/status
}
case_program_has_the_callers_ignored_sigchld() {
    expect "and whose ignored SIGCHLD the program has" 0 "--- stdout
$(printf 'SigIgn:\t%016x' $((1 << ($(kill -l CHLD) - 1))))
--- stderr
--- exit status 0" perl -e '$SIG{CHLD} = "IGNORE"; exec @ARGV or die' \
        env --default-signal=TERM,INT,HUP,QUIT,PIPE "$tool" -- grep SigIgn /proc/self/status
}
# A caller that closed standard input and output: the program's streams
# are pipes all the same, and the command's own write fails.
case_caller_closed_stdin_and_stdout() {
    expect "a caller that closed standard input and output" 0 \
"quillstone_transcript: cannot write standard output: Bad file descriptor
status 2
--- stdout
out
--- stderr
err
--- exit status 0" sh -c '"$1" --update --expected "$2" -- sh -c "echo out; echo err >&2" <&- >&-
    echo "status $?"; cat "$2"; rm "$2"' - "$tool" "$work/closed"
}
case_timed_out_run_does_not_update() {
    write_kept
    expect "a timed-out run does not update" 1 \
        "quillstone_transcript: the program ran longer than 1 s; $work/kept is left as it was" \
        timeout 20 "$tool" --timeout 1 --update --expected "$work/kept" -- sleep 30
}
# A signal that ends the command ends the program first: the signal is
# passed on to it and its process group, and what is left a second later
# is killed. The program here ends on it; its child ignores it.
declare -A values_ended_by_signal=([TERM]=TERM [INT]=INT [HUP]=HUP [QUIT]=QUIT)
case_ended_by_signal() {
    local signal=$1 status number
    write_trapper
    # (In a subshell whose standard error is dropped: the shell's own note of
    # a job ended by a signal says nothing here.)
    status=$({
        # (No core file for the command that SIGQUIT ends.)
        (ulimit -c 0 && exec env --default-signal "$tool" -- sh "$work/trapper" \
            >"$work/trapper.out" 2>&1) &
        command_pid=$!
        wait_for "$work/trapper.pids"
        kill -s "$signal" "$command_pid"
        for ((i = 0; i < 1000; i++)); do
            [ -n "$(running "$command_pid")" ] || break
            sleep 0.02
        done
        kill -s KILL "$command_pid"
        wait "$command_pid"
        echo $?
    } 2>/dev/null)
    number=$(kill -l "$signal")
    # shellcheck disable=SC2046
    expect "SIG$signal ends the program and its process group, then the command" 0 \
"status $((128 + number))
quillstone_transcript: ended by signal $number, with the program and its process group
got $signal
left running:" \
        bash -c 'echo "status $1"; cat "$2.out" "$2.got"; echo "left running:" $3' - "$status" \
        "$work/trapper" "$(left_running $(cat "$work/trapper.pids"))"
}
# On a terminal: its interrupt reaches the program, which has the null
# device for standard input (unless --stdin names one), and one that reads
# the terminal itself is ended, not left stopped for ever.
case_terminal_interrupt() {
    needs_script
    write_trapper
    { wait_for "$work/trapper.pids" && printf '\003'; } |
        timeout 20 script -qec "$(printf '%q ' "$tool" -- sh "$work/trapper")" /dev/null >/dev/null
    # shellcheck disable=SC2046
    expect "Ctrl-C on a terminal ends the program and its process group" 0 "got INT
left running:" bash -c 'cat "$1.got"; echo "left running:" $2' - "$work/trapper" \
        "$(left_running $(cat "$work/trapper.pids"))"
}
case_terminal_standard_input_reads_nothing() {
    needs_script
    expect "a program that reads standard input on a terminal reads nothing" 0 \
"--- stdout
read 1
--- stderr
--- exit status 0" on_terminal "$tool" -- sh -c 'read -r line; echo read $?'
}
case_terminal_read_ends_the_program() {
    needs_script
    expect "a program that reads the terminal itself is ended" 1 \
"--- stdout
--- stderr
--- stopped by signal 21, using the terminal from outside its foreground process group: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program was stopped by signal 21" \
        on_terminal "$tool" -- sh -c 'read -r line </dev/tty'
}
case_stdin_refuses_a_terminal() {
    needs_script
    expect "--stdin refuses a terminal" 2 \
        "quillstone_transcript: --stdin /dev/tty is a terminal, which the program could not read" \
        on_terminal "$tool" --stdin /dev/tty -- cat
}
case_stdin_a_file() {
    printf 'given\n' >"$work/given"
    expect "--stdin gives the program a file" 0 "--- stdout
given
--- stderr
--- exit status 0" "$tool" --stdin "$work/given" -- cat
}
case_stdin_the_commands_own() {
    expect "or the command's own standard input" 0 "--- stdout
piped
--- stderr
--- exit status 0" sh -c 'echo piped | "$1" --stdin - -- cat' - "$tool"
}
# A FIFO with no writer: the program waits for one, and no longer than the
# time limit; a writer that comes later is read.
case_stdin_a_fifo_no_writer_opens() {
    mkfifo "$work/fifo"
    expect "--stdin a FIFO no writer opens, within --timeout" 1 "--- stdout
--- stderr
--- timed out after 1 s: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 1 s" timeout 20 "$tool" --timeout 1 --stdin "$work/fifo" -- cat
}
case_stdin_a_fifo_whose_writer_comes_later() {
    mkfifo "$work/fifo"
    expect "--stdin a FIFO whose writer comes later" 0 "--- stdout
fed
--- stderr
--- exit status 0" timeout 20 bash -c '(sleep 0.5 && echo fed >"$2") & "$1" --stdin "$2" -- cat' - \
        "$tool" "$work/fifo"
}
case_stdin_that_cannot_be_read() {
    expect "a --stdin that cannot be read" 2 \
        "quillstone_transcript: cannot open $work/none for the program's standard input: No such file or directory" \
        "$tool" --stdin "$work/none" -- cat
}

# Memory: a long transcript is normalised as a stream, and memory running
# out is an error.
case_two_million_lines_in_bounded_memory() {
    expect "two million lines normalised in bounded memory" 0 "on_send: <record#1>
# 1999999 <record#1>" limited 100000 bash -c 'set -o pipefail
    awk "BEGIN {for (i = 0; i < 2000000; i++) print (i % 2 ? \"# \" i \" \" : \"on_send: \") \"0x5\"}" |
        "$1" --input - | tail -n 2' - "$tool"
}
case_out_of_memory() {
    [ "$build" != sanitized ] || skipped "a sanitizer's runtime takes no limit of the address space"
    truncate -s 1G "$work/huge"
    expect "memory running out" 2 "quillstone_transcript: out of memory" \
        limited 300000 "$tool" --expected "$work/huge" --input /dev/null
}

declare -A values_refuses_level=([word]=x [negative]=-1 [signed]=+1 [past_the_largest_int]=2147483648)
case_refuses_level() {
    local level=$1
    expect "--level $level is refused" 2 "quillstone_transcript: --level takes a whole number \
from 0 to 2147483647, not \"$level\"" "$tool" --level "$level" -- true
}
case_takes_the_largest_level() {
    expect "--level takes the largest int" 0 "--- stdout
--- stderr
--- exit status 0" "$tool" --level 2147483647 -- true
}
declare -A values_refuses_timeout=([zero]=0 [word]=x [past_the_largest_int]=2147483648)
case_refuses_timeout() {
    local seconds=$1
    expect "--timeout $seconds is refused" 2 "quillstone_transcript: --timeout takes a whole number \
of seconds from 1 to 2147483647, not \"$seconds\"" "$tool" --timeout "$seconds" -- true
}
case_version() {
    expect "--version says the command's and the project's" 0 \
        "quillstone_transcript (quillstone_probe) $(sed -n 's/^project(quillstone_probe VERSION \([0-9.]*\).*/\1/p' \
            "$here/../../CMakeLists.txt")" "$tool" --version
}
declare -A values_help_tells_of=([merge]=--merge [colours]=--colours [level]=--level
    [timeout]=--timeout [stdin]=--stdin [input]=--input [expected]=--expected [update]=--update
    [help]=--help [version]=--version [QSP_UPDATE_EXPECTED]=QSP_UPDATE_EXPECTED)
case_help_tells_of() {
    local word=$1
    expect "--help tells of $word" 0 "yes" bash -c '[[ $1 == *"$2"* ]] && echo yes' - \
        "$("$tool" --help)" "$word"
}

# keys_of TABLE: the keys of the associative array TABLE, one a line.
keys_of() {
    local -n _table=$1
    printf '%s\n' "${!_table[@]}"
}

arguments mode:'cases|run' rest:[ARGUMENT...] -- "$@"
case $mode in
cases)
    arguments mode:cases -- "$@"
    for function in $(compgen -A function case_); do
        name=${function#case_}
        if declare -p "values_$name" >/dev/null 2>&1; then
            keys_of "values_$name" | sed "s/^/$name./"
        else
            echo "$name"
        fi
    done | sort
    ;;
run)
    arguments mode:run tool:COMMAND build:BUILD case:CASE -- "$@"
    name=${case%%.*}
    declare -F "case_$name" >/dev/null || { echo "FAILED: no case $case"; exit 2; }
    scratch
    if [ "$name" == "$case" ]; then
        "case_$name"
    else
        declare -n values=values_$name
        key=${case#*.}
        [[ -v values[$key] ]] || { echo "FAILED: no case $case"; exit 2; }
        "case_$name" "${values[$key]}"
    fi
    finish
    ;;
*)
    echo "FAILED: no mode $mode (cases or run)"
    exit 2
    ;;
esac
