#!/usr/bin/env bash
# The transcript command as a user runs it: a program run with its streams
# apart or merged and its exit status, the level it passes on, a captured
# transcript read, a comparison that fails with a diff, and the update that
# rewrites the expected file; then what a hostile program or a broken file
# system does to it: long lines, writes and reads that fail, programs that
# do not end, signals, terminals, memory running out. Usage:
# check_command.sh COMMAND [sanitized]: a sanitized COMMAND is not
# run under a limit of its address space, which its runtime would not take.
set -u
tool=$1
sanitized=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# limited KB COMMAND...: COMMAND with its address space limited to KB
# kilobytes (without a limit for a sanitized command).
limited() {
    local kb=$1
    shift
    if [ "$sanitized" == sanitized ]; then "$@"; else (ulimit -v "$kb" && exec "$@"); fi
}
# on_terminal COMMAND...: COMMAND on a terminal of its own, its output
# with the terminal's carriage returns taken out; COMMAND's status.
on_terminal() {
    local command
    printf -v command '%q ' "$@"
    timeout 20 script -qec "$command" /dev/null </dev/null | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# wait_for FILE: until FILE exists, for 20 s at most.
wait_for() {
    local i
    for ((i = 0; i < 200; i++)); do
        [ -e "$1" ] && return 0
        sleep 0.1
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
# A program that cannot be run has no transcript, and no golden is written
# for it.
for target in none "" unrunnable; do
    [ "$target" != unrunnable ] || { : >"$work/unrunnable"; chmod 644 "$work/unrunnable"; }
    reason=$([ "$target" == none ] && echo "No such file or directory" || echo "Permission denied")
    expect "a program that cannot be run ($reason)" 2 \
        "quillstone_transcript: cannot run $work/$target: $reason" "$tool" -- "$work/$target"
    expect "nor updated: $work/$target" 2 \
        "quillstone_transcript: cannot run $work/$target: $reason" \
        "$tool" --update --expected "$work/golden" -- "$work/$target"
done
expect "so no golden was written for it" 1 "" test -e "$work/golden"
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
listing=$(ls -A "$work")
# A limit of 1 MB, which the files a coverage build's runtime writes at an
# exec and at the exit stay under, and a transcript of 2 MB.
for xfsz in ignored default; do
    [ "$xfsz" == ignored ] && trap_action='""' || trap_action=-
    expect "an update past a file-size limit, SIGXFSZ $xfsz by the caller, fails to write" 2 \
"quillstone_transcript: cannot write $work/kept: File too large; it is left as it was" \
        bash -c "trap $trap_action XFSZ; ulimit -f 1024; exec \"\$@\"" - "$tool" --update \
        --expected "$work/kept" -- head -c 2000000 /dev/zero
    expect "which is whole" 0 "the old expected file" cat "$work/kept"
    expect "and no temporary file is left beside it" 0 "$listing" ls -A "$work"
done
expect "while the program it runs is ended by SIGXFSZ at its own limit, as it would be" 0 \
"--- stdout
--- stderr
--- killed by signal $(kill -l XFSZ)" "$tool" -- \
    sh -c 'ulimit -f 1; exec head -c 5000 /dev/zero >"$1"' - "$work/limited"
rm -f "$work/limited"
printf 'old\n' >"$work/target" && ln -s target "$work/link"
expect "an update through a link" 0 "quillstone_transcript: wrote $work/link" \
    "$tool" --update --expected "$work/link" --input - <<<"new"
expect "writes the file it names, and the link stays" 0 "new
$work/target" sh -c 'cat "$1" && readlink -f "$1"' - "$work/link"
mkdir "$work/links" && ln -s made "$work/links/dangling" && ln -s dangling "$work/links/to_dangling"
expect "an update through links to a file not made yet" 0 \
    "quillstone_transcript: wrote $work/links/to_dangling" \
    "$tool" --update --expected "$work/links/to_dangling" --input - <<<"made"
expect "makes the file they name, and the links stay" 0 "made
dangling
made" sh -c 'cat "$1/made" && readlink "$1/to_dangling" "$1/dangling"' - "$work/links"
long_name=$(head -c 248 /dev/zero | tr '\0' n)
mkdir "$work/names"
expect "an update of a file whose name is 248 bytes long" 0 \
    "quillstone_transcript: wrote $work/names/$long_name" \
    "$tool" --update --expected "$work/names/$long_name" --input - <<<"named"
expect "writes it, and nothing beside it" 0 "named
$long_name" sh -c 'cat "$1/$2" && ls -A "$1"' - "$work/names" "$long_name"
expect "an expected file that is no regular file" 2 \
    "quillstone_transcript: cannot read the expected transcript /dev/zero: not a regular file" \
    timeout 20 "$tool" --expected /dev/zero --input /dev/null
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
expect "an empty name for the expected file" 2 \
    'quillstone_transcript: --expected takes a file name, not ""' "$tool" --expected "" --input /dev/null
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
--- timed out after 1 s: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 1 s" \
    timeout 20 "$tool" --timeout 1 -- sh -c 'echo started; sleep 30 & sleep 30'
expect "a program that moves into the command's own process group is ended all the same" 1 \
"--- stdout
--- stderr
--- timed out after 1 s: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 1 s" \
    timeout 20 "$tool" --timeout 1 -- perl -e 'setpgrp(0, getpgrp(getppid())) or die; sleep 60'
# What it keeps of a program's output is bounded: the rest is read and
# dropped, so that the program runs on to its end or its timeout.
# (Lines of 4 KB, so that even a slow build reads the 8 MiB it keeps in
# well under the 2 s.)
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
        awk "/^y+\$/ {print \"(\" length(\$0) + 1 \" bytes of y)\"; next} {print}" | tail -n 7' \
    - "$tool"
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
        awk "/^a+\$/ {print \"(\" length(\$0) \" bytes of a)\"; next} {print}"' - "$tool" "$work/writer"
# The program's end is seen however the command was started: by a caller
# that blocks SIGCHLD, or ignores it. (The program closes its output
# before it ends, so that nothing else wakes the command.) The program
# gets the caller's mask and dispositions back.
sigchld=$(kill -l CHLD)
for caller in 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGCHLD)) or die' '$SIG{CHLD} = "IGNORE"'; do
    expect "a caller that runs: $caller" 0 \
"--- stdout
--- stderr
--- exit status 0" timeout 20 perl -MPOSIX -e "$caller; exec @ARGV or die" \
        "$tool" -- sh -c 'exec >&- 2>&-; sleep 0.3'
done
expect "whose mask the program has" 0 "--- stdout
$(printf 'SigBlk:\t%016x' $((1 << (sigchld - 1))))
--- stderr
--- exit status 0" perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGCHLD)) or die;
    exec @ARGV or die' "$tool" -- grep SigBlk /proc/self/status
expect "and whose ignored SIGCHLD the program has" 0 "--- stdout
$(printf 'SigIgn:\t%016x' $((1 << (sigchld - 1))))
--- stderr
--- exit status 0" perl -e '$SIG{CHLD} = "IGNORE"; exec @ARGV or die' \
    env --default-signal=TERM,INT,HUP,QUIT,PIPE "$tool" -- grep SigIgn /proc/self/status
# A caller that closed standard input and output: the program's streams
# are pipes all the same, and the command's own write fails.
expect "a caller that closed standard input and output" 0 \
"quillstone_transcript: cannot write standard output: Bad file descriptor
status 2
--- stdout
out
--- stderr
err
--- exit status 0" sh -c '"$1" --update --expected "$2" -- sh -c "echo out; echo err >&2" <&- >&-
    echo "status $?"; cat "$2"; rm "$2"' - "$tool" "$work/closed"
expect "a timed-out run does not update" 1 \
    "quillstone_transcript: the program ran longer than 1 s; $work/kept is left as it was" \
    timeout 20 "$tool" --timeout 1 --update --expected "$work/kept" -- sleep 30
# A signal that ends the command ends the program first: the signal is
# passed on to it and its process group, and what is left a second later
# is killed. The program here ends on it; its child ignores it.
cat >"$work/trapper" <<'EOF'
for signal in TERM INT HUP QUIT; do trap "echo got $signal >$0.got; exit 5" $signal; done
(trap '' TERM INT HUP QUIT && exec sleep 60) &
echo "$$ $!" >"$0.pids"
wait
EOF
for signal in TERM INT HUP QUIT; do
    rm -f "$work/trapper".*
    # (In a subshell whose standard error is dropped: the shell's own note of
    # a job ended by a signal says nothing here.)
    status=$({
        # (No core file for the command that SIGQUIT ends.)
        (ulimit -c 0 && exec env --default-signal "$tool" -- sh "$work/trapper" \
            >"$work/trapper.out" 2>&1) &
        command_pid=$!
        wait_for "$work/trapper.pids"
        kill -s "$signal" "$command_pid"
        for ((i = 0; i < 200; i++)); do
            [ -n "$(running "$command_pid")" ] || break
            sleep 0.1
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
done
# On a terminal: its interrupt reaches the program, which has the null
# device for standard input (unless --stdin names one), and one that reads
# the terminal itself is ended, not left stopped for ever.
if command -v script >/dev/null 2>&1; then
    rm -f "$work/trapper".*
    { wait_for "$work/trapper.pids" && printf '\003'; } |
        timeout 20 script -qec "$(printf '%q ' "$tool" -- sh "$work/trapper")" /dev/null >/dev/null
    # shellcheck disable=SC2046
    expect "Ctrl-C on a terminal ends the program and its process group" 0 "got INT
left running:" bash -c 'cat "$1.got"; echo "left running:" $2' - "$work/trapper" \
        "$(left_running $(cat "$work/trapper.pids"))"
    expect "a program that reads standard input on a terminal reads nothing" 0 \
"--- stdout
read 1
--- stderr
--- exit status 0" on_terminal "$tool" -- sh -c 'read -r line; echo read $?'
    expect "a program that reads the terminal itself is ended" 1 \
"--- stdout
--- stderr
--- stopped by signal 21, using the terminal from outside its foreground process group: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program was stopped by signal 21" \
        on_terminal "$tool" -- sh -c 'read -r line </dev/tty'
    expect "--stdin refuses a terminal" 2 \
        "quillstone_transcript: --stdin /dev/tty is a terminal, which the program could not read" \
        on_terminal "$tool" --stdin /dev/tty -- cat
else
    fail "script (util-linux) is needed for the terminal's cases"
fi
printf 'given\n' >"$work/given"
expect "--stdin gives the program a file" 0 "--- stdout
given
--- stderr
--- exit status 0" "$tool" --stdin "$work/given" -- cat
expect "or the command's own standard input" 0 "--- stdout
piped
--- stderr
--- exit status 0" sh -c 'echo piped | "$1" --stdin - -- cat' - "$tool"
# A FIFO with no writer: the program waits for one, and no longer than the
# time limit; a writer that comes later is read.
mkfifo "$work/fifo"
expect "--stdin a FIFO no writer opens, within --timeout" 1 "--- stdout
--- stderr
--- timed out after 1 s: it and its process group were killed
--- killed by signal 9
quillstone_transcript: the program ran longer than 1 s" timeout 20 "$tool" --timeout 1 --stdin "$work/fifo" -- cat
expect "--stdin a FIFO whose writer comes later" 0 "--- stdout
fed
--- stderr
--- exit status 0" timeout 20 bash -c '(sleep 0.5 && echo fed >"$2") & "$1" --stdin "$2" -- cat' - \
    "$tool" "$work/fifo"
expect "a --stdin that cannot be read" 2 \
    "quillstone_transcript: cannot open $work/none for the program's standard input: No such file or directory" \
    "$tool" --stdin "$work/none" -- cat

# Memory: a long transcript is normalised as a stream, and memory running
# out is an error.
expect "two million lines normalised in bounded memory" 0 "on_send: <record#1>
# 1999999 <record#1>" limited 100000 bash -c 'set -o pipefail
    awk "BEGIN {for (i = 0; i < 2000000; i++) print (i % 2 ? \"# \" i \" \" : \"on_send: \") \"0x5\"}" |
        "$1" --input - | tail -n 2' - "$tool"
if [ "$sanitized" != sanitized ]; then
    truncate -s 1G "$work/huge"
    expect "memory running out" 2 "quillstone_transcript: out of memory" \
        limited 300000 "$tool" --expected "$work/huge" --input /dev/null
fi

for level in x -1 +1 2147483648; do
    expect "--level $level is refused" 2 "quillstone_transcript: --level takes a whole number \
from 0 to 2147483647, not \"$level\"" "$tool" --level "$level" -- true
done
expect "--level takes the largest int" 0 "--- stdout
--- stderr
--- exit status 0" "$tool" --level 2147483647 -- true
for seconds in 0 x 2147483648; do
    expect "--timeout $seconds is refused" 2 "quillstone_transcript: --timeout takes a whole number \
of seconds from 1 to 2147483647, not \"$seconds\"" "$tool" --timeout "$seconds" -- true
done
expect "--version says the command's and the project's" 0 \
    "quillstone_transcript (quillstone_probe) $(sed -n 's/^project(quillstone_probe VERSION \([0-9.]*\).*/\1/p' \
        "$(dirname "$0")/../../CMakeLists.txt")" "$tool" --version
help=$("$tool" --help)
for word in --merge --colours --level --timeout --stdin --input --expected --update --help \
    --version QSP_UPDATE_EXPECTED; do
    expect "--help tells of $word" 0 "yes" bash -c '[[ $1 == *"$2"* ]] && echo yes' - "$help" "$word"
done

finish
