#!/usr/bin/env bash
# Instruction counts from callgrind, which do not drift with the machine's
# load: per on_send event, the instructions in the plugin's own code (the
# line's formatting excluded) and with it; per configuration, a copy and a
# load of the plugin.  Usage: callgrind_figures.sh CALLGRIND_OPS_PROGRAM [N]
set -euo pipefail
program=$1
n=${2:-20000}
if ! command -v valgrind >/dev/null 2>&1; then
    echo "callgrind: valgrind is not installed"
    exit 0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

profile() {  # profile MODE: runs the program under callgrind
    valgrind --tool=callgrind --callgrind-out-file="$dir/$1" "$program" "$1" "$n" \
        >/dev/null 2>"$dir/$1.log"
}
cost() {  # cost MODE FUNCTION INCLUSIVE: callgrind_annotate's count for a function
    callgrind_annotate --inclusive="$3" --threshold=100 "$dir/$1" 2>/dev/null |
        awk -v f=":$2 [" '!found && index($0, f) {gsub(",", "", $1); print $1; found = 1}'
}

profile send
profile copy
profile load
awk -v s="$(cost send on_send no)" -v i="$(cost send on_send yes)" \
    -v c="$(cost copy trelm_conf_dup yes)" -v l="$(cost load trelm_conf_set yes)" -v n="$n" 'BEGIN {
    printf "callgrind: on_send, per event: %.1f instructions in the plugin, %.1f with the line\n", s / n, i / n
    printf "callgrind: per configuration: copy %.0f instructions, plugin load %.0f (%.2fx)\n", c / n, l / n, l / c }'
