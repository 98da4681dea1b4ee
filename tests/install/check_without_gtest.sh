#!/usr/bin/env bash
# Where GoogleTest is missing: the demo preset still configures, and its
# run_demo builds nothing of the tests; a build with the tests stops at
# once and names the package to install and the option that does without.
# Usage: check_without_gtest.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -uo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments src:SOURCE_DIR cc:C_COMPILER cxx:CXX_COMPILER -- "$@"
scratch
no_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")

if (cd "$src" && cmake --preset demo -B "$work/demo" "${no_gtest[@]}") >"$work/demo.log" 2>&1; then
    echo "ok: the demo preset configures without GoogleTest"
    plan=$(cmake --build "$work/demo" --target run_demo -- -n 2>&1) ||
        fail "run_demo cannot be built" "$plan"
    check "what run_demo builds of the tests' tools" "" "$(grep -io 'gtest\|gmock' <<<"$plan" | sort -u)"
    check "run_demo builds the demo" yes "$(grep -q 'qsp_demo' <<<"$plan" && echo yes || echo no)"
else
    fail "the demo preset does not configure without GoogleTest" "$(tail -20 "$work/demo.log")"
fi

expect "the test build without GoogleTest says what to do" 1 "The tests need GoogleTest, which \
was not found. Install it (on Debian and Ubuntu: apt-get install libgtest-dev), or configure with \
-DQSP_BUILD_TESTS=OFF to build without the tests; the demo needs none of them: cmake --workflow \
--preset demo" \
    cmake_message '^CMake Error at' cmake -S "$src" -B "$work/tests" -G Ninja "${no_gtest[@]}"
finish "without GoogleTest: the demo builds, the tests say what they need"
