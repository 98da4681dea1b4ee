#!/usr/bin/env bash
# Line and branch coverage of what the suite ran, for the plugin, the host
# layer and the harness, from the .gcda files the coverage build's tests
# left; fails below the goals: every line and branch of the plugin, 95% of
# the host layer's lines. Usage: coverage_report.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$2
if ! command -v gcovr >/dev/null 2>&1; then
    echo "gcovr is not installed (bash .ci/ensure-tools installs it)"
    exit 1
fi
status=0
report() {  # report TITLE GOALS... -- FILTERS...
    local title=$1
    shift
    local goals=()
    while [ "$1" != -- ]; do goals+=("$1"); shift; done
    shift
    local filters=()
    for f in "$@"; do filters+=(--filter "$src/$f"); done
    echo "== $title: lines"
    gcovr --root "$src" "${filters[@]}" --exclude-throw-branches --exclude-unreachable-branches \
        "$build" | sed -n '/^File/,$p'
    echo "== $title: branches"
    gcovr --root "$src" "${filters[@]}" --exclude-throw-branches --exclude-unreachable-branches \
        --branches "${goals[@]}" "$build" | sed -n '/^File/,$p' || status=1
}
report "plugin" --fail-under-line 100 --fail-under-branch 100 -- tests/quillstone_probe/
report "host layer" --fail-under-line 95 -- src/
report "harness" -- "tests/harness\\.c$"
[ $status -eq 0 ] || echo "FAILED: coverage below its goal (plugin: every line and branch; host layer: 95% of lines)"
exit $status
