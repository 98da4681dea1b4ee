#!/usr/bin/env bash
# The gates, on instruction and allocation counts from callgrind, which do
# not move with the machine. Each host's cost program (plugin_costs.cpp)
# runs once under callgrind in an empty environment (every variable would
# add to a load's count) and writes each case out by itself; from each case
# only what the plugin controls is taken:
#
#   - an event line: the plugin's hook, with everything it calls (its
#     printf), against the same line by one bare printf: <= 1.02x;
#   - a mirrored set against a plain set, for every name of the table: <= 2.2x
#     on this project's host, and the plugin's own instructions in it on
#     both hosts: at most a fixed number;
#   - the instructions of the plugin's own object per load and per copy
#     (what the host and the dynamic loader do does not count): at most a
#     fixed number each, set from the measurement with some room;
#   - the allocations the plugin's own code asks for: none per event, and
#     exactly one, its record, per load and per copy;
#   - a trace its level gates off against an empty out-of-line call: <= 1.5x.
#
# Prints the figures and the table; fails if a gate is missed.
# Usage: callgrind_figures.sh SRC_HOST_PROGRAM CONTRACT_HOST_PROGRAM TRACE_GATE_PROGRAM [N]
set -euo pipefail
programs=("$1" "$2")
hosts=("this project's host" "the contract-only host")
trace_program=$3
n=${4:-20000}
# The plugin's own instructions per load and per copy, at most (measured:
# 95 per load, 82 per copy, on either host).
load_max=120
copy_max=105
# The plugin's own instructions per mirrored set, at most (measured: 29,
# 38 for a name that begins like its own). A mirrored set against a plain
# one is gated on this project's host; on the contract-only host, whose
# plain set is a walk of string comparisons whose cost moves by some 5%
# with where the heap put the names, that ratio is for information.
set_max=50
set_ratio_max=(2.2 -)
if ! command -v valgrind >/dev/null 2>&1; then
    echo "callgrind: valgrind is not installed"
    exit 1
fi
valgrind=$(command -v valgrind)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# One case's dump: "CASE N TOTAL SELF ALLOCS HOOK LINE", where TOTAL is
# every instruction of the case, SELF the plugin object's own, ALLOCS the
# allocation calls made from the plugin's code, HOOK the instructions of the
# event case's hook (on_CASE) with all it calls, and LINE those of what the
# program's own code calls (a bare line's printf).
summarise() {  # summarise DUMP PROGRAM
    awk -v exe="$(basename "$2")" '
        function base(path) { sub(/.*\//, "", path); return path }
        /^desc: Trigger: Client Request: / {
            sub(/^desc: Trigger: Client Request: /, ""); name = $1; count = $2
            hook = name ~ /^(send|acknowledgement|consume|commit|destroy)$/ ? "on_" name : ""
        }
        /^summary:/ { total = $2 }
        /^ob=/ { ob = base(substr($0, 4)); cob = ob; next }
        /^fn=/ { fn = substr($0, 4); cob = ob; next }
        /^cob=/ { cob = base(substr($0, 5)); next }
        /^cfn=/ { cfn = substr($0, 5); next }
        /^calls=/ { calls = substr($1, 7); pending = 1; next }
        /^[0-9+*-]/ {
            cost = $NF
            mine = ob == "quillstone_probe.so"
            if (pending) {
                if (mine && cfn ~ /^(malloc|calloc|realloc|reallocarray|memalign|aligned_alloc|posix_memalign|valloc|pvalloc|(__)?strn?dup|(__)?v?asprintf|open_memstream|operator new.*)$/)
                    allocs += calls
                # (A call still running when the case is written out counts 0 calls.)
                if (ob == exe && cob != exe && calls > 0) line += cost
                pending = 0
                cob = ob
            } else if (mine) {
                self += cost
            }
            if (mine && fn == hook) hooked += cost
        }
        END { printf "%s %d %d %d %d %d %d\n", name, count, total, self, allocs, hooked, line }
    ' "$1"
}

failed=0
row() {  # row HOST CASE BASELINE FIGURE TARGET(<=, ==, or - for none) FORMAT
    local met="" target=$5
    if [ "$target" != - ]; then
        # A figure that is no number (a case missing, a division by 0)
        # misses its gate.
        if [[ "$4" =~ ^[0-9]+([.][0-9]+)?$ ]] &&
            awk -v f="$4" -v t="${target#==}" -v eq="${target:0:2}" \
            'BEGIN {exit !(eq == "==" ? f == t : f <= t)}'; then met=yes; else met=NO; failed=1; fi
        target=$([ "${target:0:2}" == "==" ] && echo "${target#==}" || echo "<= $target")
    fi
    printf "| %s | %s | %s | $6 | %s | %s |\n" "$1" "$2" "$3" "$4" "$target" "$met"
}

table=$dir/table
: >"$table"
shown_name() {  # a long name by its start and length
    if [ ${#1} -gt 40 ]; then echo "${1:0:20}... (${#1} characters)"; else echo "$1"; fi
}
for i in 0 1; do
    program=${programs[$i]}
    out=$dir/$(basename "$program")
    env -i "$valgrind" --tool=callgrind --collect-atstart=no --compress-strings=no \
        --callgrind-out-file="$out" "$program" "$n" >/dev/null 2>"$out.log" ||
        { cat "$out.log"; exit 1; }
    host=${hosts[$i]}
    declare -A total self allocs hooked line count
    for dump in "$out".*; do
        [ "$dump" == "$out.log" ] && continue
        read -r name k t s a h l < <(summarise "$dump" "$program")
        count[$name]=$k total[$name]=$t self[$name]=$s allocs[$name]=$a hooked[$name]=$h line[$name]=$l
    done
    for c in first_load load copy_plain copy_probe send acknowledgement consume commit destroy \
        line_send line_acknowledgement line_consume line_commit line_destroy; do
        [ -n "${count[$c]:-}" ] || { echo "callgrind: $program wrote no case $c"; exit 1; }
    done
    # Every plain set has its mirrored one, and the plugin's object was
    # seen at all: counts of nothing would meet every upper bound.
    for c in "${!count[@]}"; do
        [[ $c != set_plain:* ]] || [ -n "${count[set_probe:${c#set_plain:}]:-}" ] ||
            { echo "callgrind: $program wrote no case set_probe:${c#set_plain:}"; exit 1; }
    done
    printf '%s\n' "${!count[@]}" | grep -q '^set_plain:' ||
        { echo "callgrind: $program wrote no set case"; exit 1; }
    [ "${self[load]}" -gt 0 ] ||
        { echo "callgrind: no instruction of quillstone_probe.so seen in $program"; exit 1; }
    per() { awk -v x="$1" -v k="$2" 'BEGIN {printf "%.1f", x / k}'; }
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }

    echo
    echo "callgrind on $host, instructions per operation (N = $n; loads, copies, destroys N/10):"
    printf '  %-44s %10s  (the plugin object itself %s, its allocations %s)\n' \
        "first load in the process" "${total[first_load]}" "${self[first_load]}" "${allocs[first_load]}"
    for c in load copy_plain copy_probe; do
        printf '  %-44s %10s  (the plugin object itself %s, its allocations %s)\n' "$c" \
            "$(per "${total[$c]}" "${count[$c]}")" "$(per "${self[$c]}" "${count[$c]}")" \
            "$(per "${allocs[$c]}" "${count[$c]}")"
    done
    for e in send acknowledgement consume commit destroy; do
        printf '  %-44s %10s  (its hook %s, its line by printf %s)\n' "$e" \
            "$(per "${total[$e]}" "${count[$e]}")" "$(per "${hooked[$e]}" "${count[$e]}")" \
            "$(per "${line[line_$e]}" "${count[line_$e]}")"
    done
    sets=$(printf '%s\n' "${!count[@]}" | grep '^set_plain:' | sort)
    for c in $sets; do
        p=set_probe:${c#set_plain:}
        printf '  %-44s %10s  (mirrored %s, the plugin object itself %s)\n' \
            "set $(shown_name "${c#set_plain:}")" \
            "$(per "${total[$c]}" "${count[$c]}")" "$(per "${total[$p]}" "${count[$p]}")" \
            "$(per "${self[$p]}" "${count[$p]}")"
    done

    for e in send acknowledgement consume commit destroy; do
        row "$host" "the on_$e line: the plugin's hook" "its line by one printf" \
            "$(ratio "$(per "${hooked[$e]}" "${count[$e]}")" "$(per "${line[line_$e]}" "${count[line_$e]}")")" \
            1.02 "%.3fx" >>"$table"
    done
    for c in $sets; do
        p=set_probe:${c#set_plain:}
        row "$host" "a mirrored set of $(shown_name "${c#set_plain:}"), trace gated off" "a plain set" \
            "$(ratio "${total[$p]}" "${total[$c]}")" "${set_ratio_max[$i]}" "%.3fx" >>"$table"
        row "$host" "a mirrored set of $(shown_name "${c#set_plain:}"), the plugin's own instructions" \
            "-" "$(per "${self[$p]}" "${count[$p]}")" "$set_max" "%s" >>"$table"
    done
    row "$host" "a load, the plugin's own instructions" "-" "$(per "${self[load]}" "${count[load]}")" \
        "$load_max" "%s" >>"$table"
    row "$host" "a copy, the plugin's own instructions" "-" \
        "$(per "${self[copy_probe]}" "${count[copy_probe]}")" "$copy_max" "%s" >>"$table"
    for e in send acknowledgement consume commit destroy; do
        row "$host" "the plugin's allocations per $e" "-" "$(per "${allocs[$e]}" "${count[$e]}")" \
            ==0 "%s" >>"$table"
    done
    row "$host" "the plugin's allocations per load" "-" "$(per "${allocs[load]}" "${count[load]}")" \
        ==1 "%s" >>"$table"
    row "$host" "the plugin's allocations per copy" "-" \
        "$(per "${allocs[copy_probe]}" "${count[copy_probe]}")" ==1 "%s" >>"$table"
    unset total self allocs hooked line count
done

# The trace gate, in the program that compiles the plugin's source in.
gated() {  # gated FUNCTION: instructions per call
    env -i "$valgrind" --tool=callgrind --callgrind-out-file="$dir/$1" --toggle-collect="$1" \
        "$trace_program" count "$n" >/dev/null 2>"$dir/$1.log" || { cat "$dir/$1.log"; exit 1; }
    awk -v n="$n" '/^totals:/ {printf "%.1f", $2 / n}' "$dir/$1"
}
trace=$(gated count_trace_gated)
empty=$(gated count_empty_call)
echo
echo "callgrind, a trace gated off: $trace instructions per trace, an empty call $empty"
row "the plugin's source" "a trace its level gates off" "an empty out-of-line call" \
    "$(awk -v a="$trace" -v b="$empty" 'BEGIN {printf "%.4f", a / b}')" 1.5 "%.3fx" >>"$table"

echo
echo "| host | case (callgrind) | baseline | figure | target | met |"
echo "|---|---|---|---|---|---|"
cat "$table"
exit $failed
