# shellcheck shell=bash
# What the test scripts share; sourced, never run. A script names its
# arguments and takes a scratch folder first:
#
#   arguments NAME:WHAT... -- "$@"             each argument into the
#                                              variable NAME, in turn; a last
#                                              NAME:WHAT... or NAME:[WHAT...]
#                                              takes the rest (none or more),
#                                              as the array NAME. Too few or
#                                              too many: the usage, made of
#                                              the WHATs, and status 2
#   scratch                                    $work: a folder of the
#                                              script's own, removed when it
#                                              ends
#
# Each check prints "ok:" or "FAILED:" with what it saw, and counts;
# `finish` ends the script with the count: status 1 if any check failed.
#
#   check DESCRIPTION EXPECTED ACTUAL          the two texts are the same
#   expect DESCRIPTION STATUS OUTPUT COMMAND... the command exits with STATUS
#                                              and prints OUTPUT (both streams)
#   fail DESCRIPTION [DETAIL...]               a failure found otherwise
#   finish [SUMMARY]                           "ok: SUMMARY", or the count
#
#   cmake_message PATTERN CMAKE_COMMAND...     prints the message after the
#                                              line PATTERN matches, as one
#                                              line; the command's status
#   package_not_found_reason CMAKE_COMMAND...  the reason a package gave for
#                                              not being found, the same way
#   libdir_of PREFIX                           an install's library folder
failures=0

arguments() {
    # Locals of names no script's argument takes.
    local _named=() _one _usage _given
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        _named+=("$1")
        shift
    done
    shift
    _usage="usage: ${0##*/}"
    for _one in "${_named[@]}"; do _usage+=" ${_one#*:}"; done
    _given=$#
    for _one in "${_named[@]}"; do
        if [[ $_one == *... || $_one == *...] ]]; then
            local -n _rest=${_one%%:*}
            # shellcheck disable=SC2034 # the caller's array
            _rest=("$@")
            return 0
        fi
        [ $# -gt 0 ] || break
        printf -v "${_one%%:*}" '%s' "$1"
        shift
    done
    if [ $# -ne 0 ] || [ "$_given" -lt "${#_named[@]}" ]; then
        printf '%s\n  (%d argument(s) given)\n' "$_usage" "$_given" >&2
        exit 2
    fi
}

scratch() {
    work=$(mktemp -d) || { echo "FAILED: no scratch folder could be made"; exit 1; }
    trap 'rm -rf "$work"' EXIT
}

fail() {
    printf 'FAILED: %s\n' "$1"
    shift
    [ $# -eq 0 ] || printf '%s\n' "$@"
    failures=$((failures + 1))
}

check() {
    if [ "$2" == "$3" ]; then
        echo "ok: $1"
    else
        fail "$1" "  expected: $2" "  actual:   $3"
    fi
}

expect() {
    local what=$1 status=$2 expected=$3 actual code
    shift 3
    actual=$("$@" 2>&1) && code=0 || code=$?
    if [ "$code" == "$status" ] && [ "$actual" == "$expected" ]; then
        echo "ok: $what"
    else
        fail "$what" "  status $code, expected $status" "  output:" "$actual" "  expected:" \
            "$expected"
    fi
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    [ $# -eq 0 ] || echo "ok: $1"
    exit 0
}

# lib/, or lib64/ where the platform installs there.
libdir_of() {
    if [ -d "$1/lib64" ] && [ ! -d "$1/lib" ]; then echo "$1/lib64"; else echo "$1/lib"; fi
}

cmake_message() {
    local pattern=$1 out code
    shift
    out=$("$@" 2>&1 >/dev/null) && code=0 || code=$?
    # CMake wraps a message over indented lines, up to an empty one.
    awk -v pattern="$pattern" '$0 ~ pattern {found = 1; next}
         found && NF {printf "%s%s", sep, $0; sep = " "; started = 1; next}
         found && started {exit}' <<<"$out" | tr -s ' ' | sed 's/^ //'
    return $code
}

package_not_found_reason() { cmake_message 'Reason given by package:' "$@"; }
