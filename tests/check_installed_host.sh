#!/usr/bin/env bash
# The plugin and the tests that need nothing of a host but its public
# interface, built and run against a libtrelm installed outside the tree:
# this build's host layer (COMPONENT all) or its contract-only host
# (COMPONENT contract_host). Usage:
#   check_installed_host.sh SOURCE_DIR BUILD_DIR all|contract_host C_COMPILER CXX_COMPILER
set -euo pipefail
src=$1
build=$2
component=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$component" == all ]; then
    cmake --install "$build" --prefix "$work/host" >/dev/null
else
    cmake --install "$build" --component "$component" --prefix "$work/host" >/dev/null
fi
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$4" -DCMAKE_CXX_COMPILER="$5" -DQSP_INSTALL=OFF \
    -DQSP_HOST_PREFIX="$work/host" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
grep "^-- Host: " "$work/configure.log" | sed "s|$work|<scratch>|g"
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
ctest --test-dir "$work/build" --output-on-failure -j "$(nproc)"
