#!/usr/bin/env bash
# Runs every benchmark and fails if a gate is missed. The gates are the
# callgrind counts of what the plugin controls, on both hosts
# (callgrind_figures.sh), and the bytes a gated trace writes; the
# allocation counts of host and plugin together and every wall-clock and
# thread figure are for information. Usage: run_all.sh BIN_DIR CONTRACT_BIN_DIR
set -u
bin=$1
contract_bin=$2
status=0
bash "$(dirname "$0")/callgrind_figures.sh" "$bin/qsp_plugin_costs" \
    "$contract_bin/qsp_plugin_costs_contract" "$bin/qsp_trace_gate_bench" || status=1
"$bin/qsp_alloc_counts" || status=1
"$bin/qsp_trace_gate_bench" --benchmark_repetitions=5 || status=1
"$bin/qsp_host_bench" --benchmark_repetitions=5 || status=1
exit $status
