#!/usr/bin/env bash
# The plugin and all its tests built and run against a prefix that holds
# only a host, taken from the shared install, as a user would build against
# theirs: this build's host layer (stand_in: its library, and its headers
# in a folder of include/), its contract-only host (contract_host: headers
# in include/, an interface of its own), each with its host adapter;
# libtrelm 2 of the tests (other_host: a host that is not this project's,
# soname libtrelm.so.2 with no link name in lib/<architecture>/, no
# "group.id", property reads that allocate, clients that borrow their
# configuration) with its adapter; and the contract-only host without one
# (contract_host_without_adapter). One build in WORK for each host, made by
# the first steps, which the others share (ctest fixtures):
#   configure  the host laid out in WORK/host, with a decoy quillstone_probe.so
#              planted in its library folder and in a folder on the loader's
#              path, and the project configured against it as a user would:
#              no build type, the compilers of the build that runs the test
#   build      the build
# and the checks:
#   leaves_out             what configure says it leaves out: nothing with an
#                          adapter, the harness and its programs without one
#   built_as_users_build   optimised with debug information, warnings not
#                          made errors
#   every_test_passes      every test the build registers passes (with an
#                          adapter, the install and the README's example built
#                          against it every way, the installed report, and the
#                          contract-only host's table and faults where the
#                          plugin loads into it), and the decoy never runs: each
#                          test loads the plugin its build made
#   install                without an adapter: the install holds the plugin and
#                          the transcript command with their pages
#   package_says_what_it_lacks  without an adapter: what its package says
# Usage: check_installed_host.sh STEP HOST WORK SOURCE_DIR INSTALL_ROOT DECOY_PLUGIN C_COMPILER CXX_COMPILER
#   HOST: stand_in, contract_host, other_host or contract_host_without_adapter
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments step:STEP host:HOST work:WORK src:SOURCE_DIR installed:INSTALL_ROOT decoy:DECOY_PLUGIN \
    cc:C_COMPILER cxx:CXX_COMPILER -- "$@"
prefix=$work/host
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
# The folders a decoy is planted in; the host's library folder is where
# the layout put it (configure records it).
decoy_folders() { echo "$(cat "$work/host_libdir")" "$work/elsewhere"; }

case $step in
configure)
    rm -rf "$work"
    mkdir -p "$prefix/lib" "$prefix/include" "$work/elsewhere"
    options=()
    host_libdir=$prefix/lib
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
    other_host)
        cp -R "$installed/other_host/." "$prefix/"
        host_libdir=$(dirname "$(find "$prefix" -name 'libtrelm.so.2')")
        options+=(-DQSP_HOST_ADAPTER="$src/tests/adapters/other_host.c")
        ;;
    *)
        echo "FAILED: no such host: $host (stand_in, contract_host, other_host or contract_host_without_adapter)"
        exit 2
        ;;
    esac
    echo "$host_libdir" >"$work/host_libdir"
    for folder in $(decoy_folders); do cp "$decoy" "$folder/quillstone_probe.so"; done
    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        "${options[@]}" -DQSP_HOST_PREFIX="$prefix" >"$work/configure.log" 2>&1 ||
        { echo "FAILED: configure against the $host host:"; cat "$work/configure.log"; exit 1; }
    grep -E "^-- Host( adapter)?: " "$work/configure.log" | sed "s|$work|<work>|g; s|$src/||g"
    echo "ok: configured against the $host host"
    ;;
leaves_out)
    # What configure says it leaves out: each warning as one line.
    warnings=$(awk '/^CMake Warning/ {found = 1; next}
                    found && NF {printf "%s ", $0; started = 1; next}
                    found && started {print ""; found = started = 0}' "$work/configure.log" |
        tr -s ' ' | sed 's/^ //; s/ $//')
    if [ "$host" == contract_host_without_adapter ]; then
        check "configure names what it leaves out" "No host adapter (QSP_HOST_ADAPTER): the harness \
reads the host's property values through one, so the harness and the programs that link it are \
not built, nor their tests: the demo, the transcript programs and their golden transcripts, \
quillstone_conformance, the contract table and the example. Built: the plugin, the transcript \
command, and the tests that need no program of the host's (the plugin's dynamic section, the \
transcript command's, the manual pages'). An adapter is one C file: \
quillstone_probe_host_adapter(3)." "$warnings"
    else
        check "configure leaves nothing out" "" "$warnings"
    fi
    finish
    ;;
built_as_users_build)
    # Built as users build, with no build type given: optimised, with debug
    # information, and warnings not made errors.
    check "the build type" "RelWithDebInfo" \
        "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$work/build/CMakeCache.txt")"
    check "compilations with -Werror" "0" "$(grep -c -- '-Werror' "$work/build/compile_commands.json")"
    finish
    ;;
build)
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" ||
        { echo "FAILED: the build against the $host host:"; cat "$work/build.log"; exit 1; }
    echo "ok: built against the $host host"
    ;;
every_test_passes)
    LD_LIBRARY_PATH=$work/elsewhere TRELM_PLUGIN_PATH=$work/elsewhere \
        ctest --test-dir "$work/build" --output-on-failure -j "$jobs" >"$work/ctest.log" 2>&1 ||
        { echo "FAILED: tests of the build against the $host host:"; cat "$work/ctest.log"; exit 1; }
    grep -E "tests passed" "$work/ctest.log"
    for folder in $(decoy_folders); do
        [ ! -e "$folder/decoy_ran" ] ||
            { echo "FAILED: the decoy plugin ran ($folder/decoy_ran):"; cat "$folder/decoy_ran"; exit 1; }
    done
    echo "ok: every test of the build against the $host host passed, and the decoy never ran"
    ;;
install)
    rm -rf "$work/install"
    cmake --install "$work/build" --prefix "$work/install" >"$work/install.log"
    check "the install's configuration" '-- Install configuration: "RelWithDebInfo"' \
        "$(head -n 1 "$work/install.log")"
    check "the install without an adapter" "bin/quillstone_transcript lib/quillstone_probe.so \
share/man/man1/quillstone_transcript.1 share/man/man3/quillstone_probe_host_adapter.3 \
share/man/man7/quillstone_probe.7" \
        "$(cd "$work/install" && { find bin lib -maxdepth 1 -type f; find share/man -type f; } | sort | xargs)"
    finish "without an adapter: the plugin and the command are installed with their pages"
    ;;
package_says_what_it_lacks)
    # What its package gives, and says it lacks.
    rm -rf "$work/plugin_only"
    mkdir -p "$work/plugin_only"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(plugin_only C)' \
        'find_package(quillstone_probe CONFIG REQUIRED)' \
        'foreach(target plugin transcript harness test_program)' \
        '    if(TARGET quillstone_probe::${target})' \
        '        message(STATUS "has quillstone_probe::${target}")' \
        '    endif()' 'endforeach()' >"$work/plugin_only/CMakeLists.txt"
    cmake -S "$work/plugin_only" -B "$work/plugin_only/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_PREFIX_PATH="$work/install" >"$work/plugin_only.log" 2>&1 ||
        fail "the package of an install without an adapter is not found" "$(cat "$work/plugin_only.log")"
    check "what the package of an install without an adapter says" "-- quillstone_probe: this \
install was made without a host adapter, so it has no harness: no quillstone_probe::harness or \
quillstone_probe::test_program, and no program that loads the plugin can be built with it (nor \
its example); it has the plugin (quillstone_probe::plugin, QUILLSTONE_PROBE_PLUGIN) and the \
transcript command (quillstone_probe::transcript, quillstone_probe_add_transcript_test). Build \
and install it with -DQSP_HOST_ADAPTER=<your adapter.c> for the rest \
(quillstone_probe_host_adapter(3)) -- has quillstone_probe::plugin -- has quillstone_probe::transcript" \
        "$(grep -E '^-- (quillstone_probe:|has) ' "$work/plugin_only.log" | xargs)"
    finish "without an adapter: its package says what it lacks"
    ;;
*)
    echo "FAILED: no such step: $step (configure, build, leaves_out, built_as_users_build, every_test_passes, install, package_says_what_it_lacks)"
    exit 2
    ;;
esac
