#!/usr/bin/env bash
# Runs a program under valgrind's memcheck: any error, or any block
# definitely or indirectly lost, fails. Without valgrind the test is skipped.
# Usage: run_valgrind.sh PROGRAM [ARGS...]
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
arguments program:PROGRAM args:[ARGS...] -- "$@"
if ! command -v valgrind >/dev/null 2>&1; then
    echo "SKIPPED: valgrind is not installed"
    exit 77
fi
exec valgrind --quiet --error-exitcode=99 --leak-check=full \
    --suppressions="$(dirname "$0")/valgrind.supp" \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --track-origins=yes "$program" "${args[@]}"
