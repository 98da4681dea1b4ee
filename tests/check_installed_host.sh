#!/usr/bin/env bash
# The plugin and all its tests built and run against a prefix that holds
# only a host, taken from the shared install: this build's host layer
# (stand_in: its library, and its headers in a folder of include/) or its
# contract-only host (contract_host: headers in include/, an interface of
# its own), each with its host adapter; and the contract-only host without
# one (contract_host_without_adapter), where configure names what it
# leaves out and every test it registers passes. A decoy
# quillstone_probe.so is planted in the host's lib/ and in a folder on the
# loader's path and the host's plugin path; it must never run, so every
# test must load the plugin its build made. Each build with an adapter is
# then installed: its conformance report runs from the install with no
# loader path set and says every promise holds, and the README's example
# is built against the install (check_consumers.sh find_package).
# Usage: check_installed_host.sh SOURCE_DIR INSTALL_ROOT HOST DECOY_PLUGIN C_COMPILER CXX_COMPILER
#   HOST: stand_in, contract_host or contract_host_without_adapter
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
options=()
case $host in
stand_in)
    cp -P "$(libdir_of "$installed/prefix")"/libtrelm.so* "$prefix/lib/"
    cp -R "$installed/prefix/include/quillstone_probe/trelm" "$prefix/include/libtrelm"
    options+=(-DQSP_HOST_ADAPTER="$src/tests/adapters/stand_in.c")
    ;;
contract_host | contract_host_without_adapter)
    cp -P "$(libdir_of "$installed/contract_host")"/libtrelm.so* "$prefix/lib/"
    cp "$installed/contract_host/include/"*.h "$prefix/include/"
    [ "$host" != contract_host ] || options+=(-DQSP_HOST_ADAPTER="$src/tests/adapters/contract_host.c")
    ;;
*)
    echo "usage: $0 SOURCE_DIR INSTALL_ROOT stand_in|contract_host|contract_host_without_adapter DECOY_PLUGIN C_COMPILER CXX_COMPILER"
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
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    "${options[@]}" -DQSP_HOST_PREFIX="$prefix" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
grep -E "^-- Host( adapter)?: " "$work/configure.log" | sed "s|$work|<scratch>|g; s|$src/||g"
if [ "$host" == contract_host_without_adapter ]; then
    # One message says what is left out and why.
    said=$(awk '/^CMake Warning/ {found = 1; next} found && NF {printf "%s ", $0; started = 1; next}
                found && started {exit}' "$work/configure.log" | tr -s ' ' | sed 's/^ //; s/ $//')
    check "configure names what it leaves out" "No host adapter (QSP_HOST_ADAPTER): the harness \
reads the host's property values through one, so the harness and the programs that link it are \
not built, nor their tests: the demo, the transcript programs and their golden transcripts, \
quillstone_conformance, the contract table and the example. Built: the plugin, the transcript \
command, and the tests that need no program of the host's (the plugin's dynamic section, the \
transcript command's, the manual pages'). An adapter is one C file: \
quillstone_probe_host_adapter(3)." "$said"
fi
cmake --build "$work/build" -j "$jobs" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
LD_LIBRARY_PATH=$work/elsewhere TRELM_PLUGIN_PATH=$work/elsewhere \
    ctest --test-dir "$work/build" --output-on-failure -j "$jobs" >"$work/ctest.log" 2>&1 ||
    { cat "$work/ctest.log"; exit 1; }
grep -E "tests passed" "$work/ctest.log"
decoy_ran
echo "ok: every test of the build against the $host host passed, and the decoy never ran"

cmake --install "$work/build" --prefix "$work/install" >/dev/null
if [ "$host" == contract_host_without_adapter ]; then
    check "the install without an adapter" \
        "bin/quillstone_transcript lib/quillstone_probe.so" \
        "$(cd "$work/install" && find bin lib -maxdepth 1 -type f | sort | xargs)"
    finish "without an adapter: the plugin and the command are built, installed and tested"
fi
# The installed report finds its host with no loader path set.
expect "the installed report runs and says every promise holds" 0 \
    "$(cat "$src/tests/expected/conformance/all_hold.expected" | sed '$d')" \
    env -u LD_LIBRARY_PATH "$work/install/bin/quillstone_conformance" \
    "$(libdir_of "$work/install")/quillstone_probe.so"
LD_LIBRARY_PATH=$work/elsewhere TRELM_PLUGIN_PATH=$work/elsewhere \
    bash "$here/check_consumers.sh" find_package "$src" "$work/install" "$cc" | tee "$work/consumer.log"
decoy_ran
grep -qxF -- "-- The host: $prefix/lib/libtrelm.so" "$work/consumer.log" ||
    { echo "FAILED: the installed package's host is not the one the build was made against"; exit 1; }
finish "the install from it runs its report and serves the README's example, and the decoy never ran"
