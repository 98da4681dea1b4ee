#!/usr/bin/env bash
# The plugin and all its tests built and run against a prefix that holds
# only a host, taken from the shared install: this build's host layer
# (stand_in: its library, and its headers in a folder of include/) or its
# contract-only host (contract_host: headers in include/). A decoy
# quillstone_probe.so is planted in the host's lib/ and in a folder on the
# loader's path and the host's plugin path; it must never run, so every
# test must load the plugin its build made. The stand-in's build is then installed, and the README's example
# built against that install (check_consumers.sh find_package).
# Usage: check_installed_host.sh SOURCE_DIR INSTALL_ROOT stand_in|contract_host DECOY_PLUGIN
#                                C_COMPILER CXX_COMPILER
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=lib.sh
source "$here/lib.sh"
src=$1
installed=$2
host=$3
decoy=$4
cc=$5
cxx=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/host
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

mkdir -p "$prefix/lib" "$prefix/include" "$work/elsewhere"
case $host in
stand_in)
    cp -P "$(libdir_of "$installed/prefix")"/libtrelm.so* "$prefix/lib/"
    cp -R "$installed/prefix/include/quillstone_probe/trelm" "$prefix/include/libtrelm"
    ;;
contract_host)
    cp -P "$(libdir_of "$installed/contract_host")"/libtrelm.so* "$prefix/lib/"
    cp "$installed/contract_host/include/"*.h "$prefix/include/"
    ;;
*)
    echo "usage: $0 SOURCE_DIR INSTALL_ROOT stand_in|contract_host DECOY_PLUGIN C_COMPILER CXX_COMPILER"
    exit 2
    ;;
esac
cp "$decoy" "$prefix/lib/quillstone_probe.so"
cp "$decoy" "$work/elsewhere/quillstone_probe.so"
decoy_ran() {
    local marker
    for marker in "$prefix/lib/decoy_ran" "$work/elsewhere/decoy_ran"; do
        [ ! -e "$marker" ] || { echo "FAILED: the decoy plugin ran ($marker):"; cat "$marker"; exit 1; }
    done
}

# Configured as a user would, with no build type, and with the compilers of
# the build that runs the test.
options=()
[ "$host" == stand_in ] || options+=(-DQSP_INSTALL=OFF)
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    "${options[@]}" -DQSP_HOST_PREFIX="$prefix" >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
grep "^-- Host: " "$work/configure.log" | sed "s|$work|<scratch>|g"
cmake --build "$work/build" -j "$jobs" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
LD_LIBRARY_PATH=$work/elsewhere TRELM_PLUGIN_PATH=$work/elsewhere \
    ctest --test-dir "$work/build" --output-on-failure -j "$jobs"
decoy_ran
echo "ok: every test of the build against the $host host passed, and the decoy never ran"

[ "$host" == stand_in ] || exit 0
cmake --install "$work/build" --prefix "$work/install" >/dev/null
LD_LIBRARY_PATH=$work/elsewhere TRELM_PLUGIN_PATH=$work/elsewhere \
    bash "$here/check_consumers.sh" find_package "$src" "$work/install" "$cc" | tee "$work/consumer.log"
decoy_ran
grep -qxF -- "-- The host: $prefix/lib/libtrelm.so" "$work/consumer.log" ||
    { echo "FAILED: the installed package's host is not the one the build was made against"; exit 1; }
echo "ok: the install from it serves the README's example, and the decoy never ran"
