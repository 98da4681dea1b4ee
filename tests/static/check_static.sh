#!/usr/bin/env bash
# Static checks over the project's own sources: the formatter must have
# nothing to change, and clang-tidy (checks in .clang-tidy) nothing to say.
# Usage: check_static.sh SOURCE_DIR BUILD_DIR (the build's compile_commands.json)
set -uo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments src:SOURCE_DIR build:BUILD_DIR -- "$@"
cd "$src" || exit 1
for tool in clang-format clang-tidy; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed"
        exit 77
    fi
done
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' 2>/dev/null ||
    find src tests fuzz bench -name '*.[ch]' -o -name '*.[ch]pp')
status=0

if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "FAILED: clang-format would change the files above"
    status=1
fi

# Translation units only, and only those this build compiles.
mapfile -t units < <(printf '%s\n' "${files[@]}" | grep -E '\.(c|cpp)$' |
    while read -r f; do grep -q "\"file\": \"$src/$f\"" "$build/compile_commands.json" && echo "$f"; done)
if ! printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null; then
    echo "FAILED: clang-tidy findings above"
    status=1
fi
[ $status -eq 0 ] && echo "ok: ${#files[@]} files formatted, ${#units[@]} translation units clean"
exit $status
