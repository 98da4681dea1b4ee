#!/usr/bin/env bash
# Each installed header on its own, in every C and C++ a user may compile
# with: C99, C11, GNU C11, C++17 and C++20, warnings as errors, pedantic,
# with each compiler there is of GCC and Clang, the host's trelm.h found in
# HOST_INCLUDE_DIR. Usage: check_headers.sh PREFIX HOST_INCLUDE_DIR
set -u
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments prefix:PREFIX host_include:HOST_INCLUDE_DIR -- "$@"
include=$prefix/include/quillstone_probe
mapfile -t headers < <(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort)

compiled=0
compile() {  # compile COMPILER LANGUAGE STANDARD HEADER
    local out
    if out=$(printf '#include "%s"\nint header_check_%s;\n' "$4" "${3//+/x}" |
        "$1" -x "$2" -std="$3" -Wall -Wextra -Werror -pedantic -fsyntax-only \
            -I "$include" -I "$host_include" - 2>&1); then
        compiled=$((compiled + 1))
    else
        fail "$1 -std=$3: $4" "$(echo "$out" | head -5)"
    fi
}
# What a compiler takes at all: a standard it does not know is no failure.
knows() { echo 'int x;' | "$1" -x "$2" -std="$3" -fsyntax-only - >/dev/null 2>&1; }

for pair in "gcc g++" "clang clang++"; do
    read -r cc cxx <<<"$pair"
    command -v "$cc" >/dev/null 2>&1 || continue
    for std in c99 c11 gnu11; do
        knows "$cc" c "$std" || continue
        for h in "${headers[@]}"; do compile "$cc" c "$std" "$h"; done
    done
    command -v "$cxx" >/dev/null 2>&1 || continue
    for std in c++17 c++20; do
        knows "$cxx" c++ "$std" || continue
        for h in "${headers[@]}"; do compile "$cxx" c++ "$std" "$h"; done
    done
done

finish "${#headers[@]} headers, $compiled compilations"
