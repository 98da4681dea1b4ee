#!/usr/bin/env bash
# Runs every benchmark and fails if a gate is missed: on each host, the
# plugin's allocations (plugin_costs.cpp built with the allocation shim)
# and its instructions (the same cases once under callgrind, in an empty
# environment, read back by the program's gates); the host's registrations,
# under callgrind too; then the transcript command's comparison beside diff
# and its normalising beside sed. Every wall-clock and thread figure is for
# information.
# Usage: run_all.sh BIN_DIR CONTRACT_BIN_DIR TRANSCRIPT_COMMAND
set -u
valgrind=$(command -v valgrind) || { echo "the benchmarks need valgrind"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
for costs in "$1/qsp_plugin_costs" "$2/qsp_plugin_costs_contract"; do
    "${costs}_allocations" allocations || status=1
    out=$dir/$(basename "$costs")
    if env -i "$valgrind" --tool=callgrind --collect-atstart=no --compress-strings=no \
        --callgrind-out-file="$out" "$costs" instructions >/dev/null 2>"$out.log"; then
        "$costs" gates "$out" || status=1
    else
        cat "$out.log"
        status=1
    fi
    "$costs" clock || status=1
done
"$1/qsp_host_registration" "$valgrind" || status=1
"$1/qsp_transcript_diff_bench" || status=1
"$1/qsp_transcript_normalise_bench" "$3" || status=1
exit $status
