#!/usr/bin/env bash
# Runs every benchmark and fails if a gate is missed. The gates are the
# callgrind counts of what the plugin controls, on both hosts
# (callgrind_figures.sh), the bytes a gated trace writes, the transcript
# command's comparison beside diff (memory, time, hunks), its normalising
# beside sed (callgrind's instructions a line, memory), and the
# allocations the plugin adds to its host's per event (none); every
# wall-clock and thread figure is for information.
# Usage: run_all.sh BIN_DIR CONTRACT_BIN_DIR TRANSCRIPT_COMMAND
set -u
bin=$1
contract_bin=$2
transcript=$3
status=0
bash "$(dirname "$0")/callgrind_figures.sh" "$bin/qsp_plugin_costs" \
    "$contract_bin/qsp_plugin_costs_contract" "$bin/qsp_trace_gate_bench" || status=1
"$bin/qsp_alloc_counts" || status=1
"$bin/qsp_trace_gate_bench" --benchmark_repetitions=5 || status=1
"$bin/qsp_host_bench" --benchmark_repetitions=5 || status=1
"$bin/qsp_transcript_diff_bench" || status=1
"$bin/qsp_transcript_normalise_bench" "$transcript" || status=1
exit $status
