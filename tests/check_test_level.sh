#!/usr/bin/env bash
# What the harness makes of TEST_LEVEL: each row a value and what a program
# linking the harness prints with it, both streams together.
# Usage: check_test_level.sh PRINT_LEVEL_PROGRAM
set -u
program=$1
failures=0

row() {  # row VALUE|unset EXPECTED
    local actual
    if [ "$1" == unset ]; then
        actual=$(env -u TEST_LEVEL "$program" 2>&1)
    else
        actual=$(TEST_LEVEL=$1 "$program" 2>&1)
    fi
    if [ "$actual" == "$2" ]; then
        echo "ok: TEST_LEVEL=$1"
    else
        printf 'FAILED: TEST_LEVEL=%s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$actual"
        failures=$((failures + 1))
    fi
}

row unset "test_level 1"
row "" "test_level 1"
row 3 "test_level 3"
row -1 "test_level -1"
row abc $'test harness: TEST_LEVEL="abc" is not a level (a whole number); using level 1\ntest_level 1'
row 2x $'test harness: TEST_LEVEL="2x" is not a level (a whole number); using level 1\ntest_level 1'
row 99999999999 $'test harness: TEST_LEVEL="99999999999" is not a level (a whole number); using level 1\ntest_level 1'

[ "$failures" -eq 0 ] || { echo "$failures row(s) failed"; exit 1; }
