#!/usr/bin/env bash
# Line and branch coverage of what the suite ran, for the plugin, the host
# layer and the harness, from the .gcda files the coverage build's tests
# left; fails below the goals: every line and branch of the plugin, 95% of
# the host layer's lines. Usage: coverage_report.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
arguments src:SOURCE_DIR build:BUILD_DIR -- "$@"
if ! command -v gcovr >/dev/null 2>&1; then
    echo "gcovr is not installed (bash .ci/ensure-tools installs it)"
    exit 1
fi
# gcov writes its files where it runs: somewhere of their own, not the tree.
scratch
cd "$work" || exit 1
status=0
report() {  # report TITLE OBJECT_DIR FILTER GOALS...: the part's counts, from its own objects
    local title=$1 objects=$build/$2 filter=$src/$3
    shift 3
    local common=(--root "$src" --filter "$filter" --exclude-throw-branches
        --exclude-unreachable-branches)
    echo "== $title: lines"
    gcovr "${common[@]}" "$objects" | sed -n '/^File/,$p'
    echo "== $title: branches"
    gcovr "${common[@]}" --branches "$@" "$objects" | sed -n '/^File/,$p' || status=1
}
report "plugin" tests/quillstone_probe/CMakeFiles/quillstone_probe.dir tests/quillstone_probe/ \
    --fail-under-line 100 --fail-under-branch 100
report "host layer" src/CMakeFiles/trelm.dir src/ --fail-under-line 95
report "harness" CMakeFiles/qsp_harness.dir 'tests/harness\.c$'
[ $status -eq 0 ] || echo "FAILED: coverage below its goal (plugin: every line and branch; host layer: 95% of lines)"
exit $status
