#!/usr/bin/env bash
# Runs every benchmark and the callgrind count, then fails if any gating
# figure missed its target. Usage: run_all.sh BIN_DIR
set -u
bin=$1
status=0
"$bin/qsp_host_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true || status=1
"$bin/qsp_trace_gate_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true || status=1
bash "$(dirname "$0")/callgrind_figures.sh" "$bin/qsp_callgrind_ops" || status=1
exit $status
