#!/usr/bin/env bash
# Runs every benchmark and the callgrind counts, and fails if a gate is
# missed: the callgrind ratios, the allocation counts, the bytes a gated
# trace writes, and the two thread figures. Usage: run_all.sh BIN_DIR
set -u
bin=$1
status=0
bash "$(dirname "$0")/callgrind_figures.sh" "$bin/qsp_callgrind_ops" "$bin/qsp_trace_gate_bench" ||
    status=1
"$bin/qsp_alloc_counts" || status=1
"$bin/qsp_trace_gate_bench" --benchmark_repetitions=5 || status=1
"$bin/qsp_host_bench" --benchmark_repetitions=5 || status=1
exit $status
