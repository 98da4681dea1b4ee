#!/usr/bin/env bash
# Instruction counts from callgrind, which do not move with the machine's
# load: each operation counted alone (--toggle-collect on the function that
# runs it), in an empty environment (every variable would add to a load's
# count), then the gates: what the plugin adds to an event against the
# event's line written by one printf, a mirrored set against a plain one,
# and a load against a copy. Prints the table and fails if a gate is missed.
# Usage: callgrind_figures.sh CALLGRIND_OPS_PROGRAM TRACE_GATE_PROGRAM [N]
set -euo pipefail
program=$1
trace_program=$2
n=${3:-20000}
if ! command -v valgrind >/dev/null 2>&1; then
    echo "callgrind: valgrind is not installed"
    exit 1
fi
valgrind=$(command -v valgrind)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

declare -A per_op
count() {  # count KIND FUNCTION [NAME [PROGRAM]]: instructions per operation, under NAME
    local name=${3:-$1} prog=${4:-$program}
    env -i "$valgrind" --tool=callgrind --callgrind-out-file="$dir/$name" --toggle-collect="$2" \
        "$prog" "$1" "$n" >/dev/null 2>"$dir/$name.log" || { cat "$dir/$name.log"; exit 1; }
    per_op[$name]=$(awk -v n="$n" '/^totals:/ {printf "%.1f", $2 / n}' "$dir/$name")
}

for event in send ack consume commit; do
    count "line_$event" "count_line_$event"
    count "${event}_plain" "count_$event"
    count "${event}_probe" "count_$event"
done
count set_plain count_set
count set_probe count_set
count copy count_copy
count load count_load
# One registration: the first of each load's four.
count load trelm_conf_interceptor_add_on_new registration
count count count_trace_gated trace_gated "$trace_program"
count count count_empty_call empty_call "$trace_program"

failed=0
row() {  # row CASE BASELINE FIGURE TARGET(<=, or - for none)
    local met=""
    if [ "$4" != - ]; then
        if awk -v f="$3" -v t="$4" 'BEGIN {exit !(f <= t)}'; then met=yes; else met=NO; failed=1; fi
    fi
    printf '| %s | %s | %.3fx | %s | %s |\n' "$1" "$2" "$3" "$([ "$4" == - ] && echo - || echo "<= ${4}x")" "$met"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
added() { awk -v p="$1" -v q="$2" -v l="$3" 'BEGIN {printf "%.4f", (p - q) / l}'; }

echo
echo "callgrind, instructions per operation (N = $n):"
for k in line_send send_plain send_probe line_ack ack_plain ack_probe line_consume consume_plain \
         consume_probe line_commit commit_plain commit_probe set_plain set_probe copy load \
         registration trace_gated empty_call; do
    printf '  %-14s %10s\n' "$k" "${per_op[$k]}"
done
echo
echo "| case (callgrind) | baseline | figure | target | met |"
echo "|---|---|---|---|---|"
for event in send ack; do
    row "on_$event through the host: what the plugin adds" "its line by one printf" \
        "$(added "${per_op[${event}_probe]}" "${per_op[${event}_plain]}" "${per_op[line_$event]}")" 1.02
done
for event in consume commit; do
    row "on_$event through the host: what the plugin adds" "its line by one printf" \
        "$(added "${per_op[${event}_probe]}" "${per_op[${event}_plain]}" "${per_op[line_$event]}")" -
done
row "a mirrored set, trace gated off" "a plain set" "$(ratio "${per_op[set_probe]}" "${per_op[set_plain]}")" 2.2
row "loading into a configuration with every property set" "copying it without the plugin" \
    "$(ratio "${per_op[load]}" "${per_op[copy]}")" 2.0
row "a trace its level gates off" "an empty out-of-line call" \
    "$(ratio "${per_op[trace_gated]}" "${per_op[empty_call]}")" 1.5
exit $failed
