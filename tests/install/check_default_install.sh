#!/usr/bin/env bash
# A default install writes no host: over a prefix that already holds a
# libtrelm and its trelm.pc, it leaves both byte for byte; the package it
# installs, whose harness and adapter are the stand-in's, refuses that host
# by name, and so does its pkg-config file (in a prefix without one, it
# says what to do); the stand-in host is what --component host installs,
# and all it installs.
# Usage: check_default_install.sh SOURCE_DIR BUILD_DIR C_COMPILER
set -uo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments src:SOURCE_DIR build:BUILD_DIR cc:C_COMPILER -- "$@"
scratch
prefix=$work/prefix

# A host of the user's own, as a package would have put it there.
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
printf 'the libtrelm of a host of its own\n' >"$prefix/lib/libtrelm.so.1"
ln -s libtrelm.so.1 "$prefix/lib/libtrelm.so"
printf 'Name: trelm\nDescription: a host of its own\nVersion: 9.9\nLibs: -ltrelm\n' \
    >"$prefix/lib/pkgconfig/trelm.pc"
printf '/* a host of its own */\n' >"$prefix/include/trelm.h"
files_of() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); }
sums_of() { (cd "$1" && find . \( -type f -o -type l \) -print0 | sort -z | xargs -0 sha256sum); }
host_files='^(lib|lib64)/(libtrelm\.so.*|pkgconfig/trelm\.pc|cmake/quillstone_probe/quillstone_probeHostTargets.*)$|^include/quillstone_probe/trelm/'
before=$(sums_of "$prefix")
links_before=$(readlink "$prefix/lib/libtrelm.so")

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "the default install failed"
check "the host's files after a default install" "$before" \
    "$(sums_of "$prefix" | grep -F -f <(cut -d' ' -f3 <<<"$before"))"
check "the host's link name after a default install" "$links_before" \
    "$(readlink "$prefix/lib/libtrelm.so")"
check "host files among those the default install wrote" "" \
    "$(comm -13 <(cut -d' ' -f3 <<<"$before" | sed 's|^\./||' | sort) <(files_of "$prefix") |
        grep -E "$host_files")"

# The package's harness and adapter serve the stand-in host alone: the
# host beside it, or one its user names, is refused with both named; with
# none, it says what to do. So is the harness's pkg-config file with that
# host's trelm.pc.
consumer=(-S "$src/tests/consumer" -G Ninja -DCMAKE_C_COMPILER="$cc"
          -DMY_TEST_SOURCE="$src/examples/my_test.c"
          -DMY_TEST_EXPECTED="$src/tests/consumer/my_test.transcript")
refused="this install's harness and host adapter were built for the stand-in libtrelm of \
quillstone_probe, but the host found is $prefix/lib/libtrelm.so ($prefix/include/trelm.h), whose \
trelm.h declares the plugin's contract otherwise; build and install quillstone_probe against that \
host (-DQSP_HOST_PREFIX=<its prefix> -DQSP_HOST_ADAPTER=<its adapter>), or set \
QUILLSTONE_PROBE_HOST_PREFIX to the prefix of the host it was built for"
expect "the package, in a prefix with another host" 1 "$refused" \
    package_not_found_reason cmake "${consumer[@]}" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix"
expect "the harness's pkg-config file, with another host's trelm.pc" 1 "Package dependency \
requirement 'trelm = 1.0.0-quillstone_probe_stand_in' could not be satisfied.
Package 'trelm' has version '9.9', required version is '= 1.0.0-quillstone_probe_stand_in'" \
    env PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs quillstone_probe_harness trelm
cmake --install "$build" --prefix "$work/bare" >/dev/null || fail "the default install failed"
# The folder of libraries of the compiler's architecture, which is looked in too.
arch=$(sed -n 's/^ *set(CMAKE_LIBRARY_ARCHITECTURE "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCCompiler.cmake)
expect "the package, in a prefix without a host" 1 "no host: this install was made without the \
stand-in libtrelm, and its prefix has none (no libtrelm.so or libtrelm.so.<major> in \
$work/bare/lib, $work/bare/lib64${arch:+, $work/bare/lib/$arch}, no trelm.h in \
$work/bare/include or a folder of it); set \
QUILLSTONE_PROBE_HOST_PREFIX to the prefix of the host to test, or install the stand-in host too: \
cmake --install <build> --component host" \
    package_not_found_reason cmake "${consumer[@]}" -B "$work/consumer_bare" \
        -DCMAKE_PREFIX_PATH="$work/bare"
expect "the package, with QUILLSTONE_PROBE_HOST_PREFIX naming another host" 1 "$refused" \
    package_not_found_reason cmake "${consumer[@]}" -B "$work/consumer_named" \
        -DCMAKE_PREFIX_PATH="$work/bare" -DQUILLSTONE_PROBE_HOST_PREFIX="$prefix"

cmake --install "$build" --prefix "$work/host" --component host >/dev/null ||
    fail "the install of the host component failed"
check "files of --component host outside the host's places" "" \
    "$(files_of "$work/host" | grep -vE "$host_files")"
for f in lib/libtrelm.so.1.0.0 lib/libtrelm.so.1 lib/libtrelm.so lib/pkgconfig/trelm.pc \
         include/quillstone_probe/trelm/trelm.h; do
    check "--component host installs $f" yes "$([ -e "$work/host/$f" ] && echo yes || echo no)"
done
finish "a default install leaves the prefix's host alone and refuses to serve it; --component host installs the stand-in"
