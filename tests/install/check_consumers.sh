#!/usr/bin/env bash
# Builds the README's example the ways a user's build takes the project in,
# and tests its transcript against the expected one: through the package's
# CMake function, or the installed transcript command; what the package
# answers when asked for components; and whether it serves its host once
# that host's header has changed (header_changes: a comment, a declaration
# of the host's own and a renamed parameter do not change the contract; a
# hook type does). Usage:
#   check_consumers.sh find_package|pkg_config|components|header_changes SOURCE_DIR PREFIX C_COMPILER HOST
#   check_consumers.sh subproject SOURCE_DIR - C_COMPILER - [CMAKE_OPTION...]
# PREFIX is an install: with the stand-in host, or made from a build against
# a host installed elsewhere. HOST is the host library the package must
# stand for (find_package; "-" for components). A subproject is given the
# CMAKE_OPTIONs, as a user's build would name its own host.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments mode:MODE src:SOURCE_DIR prefix:PREFIX cc:C_COMPILER host:HOST options:[CMAKE_OPTION...] \
    -- "$@"
scratch
example=$src/examples/my_test.c
expected=$src/tests/consumer/my_test.transcript
consumer=(-S "$src/tests/consumer" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc"
          -DMY_TEST_SOURCE="$example" -DMY_TEST_EXPECTED="$expected")
[ "$prefix" == - ] || libdir=$(libdir_of "$prefix")

case $mode in
find_package)
    cmake "${consumer[@]}" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
        { cat "$work/configure.log"; exit 1; }
    grep -q "The plugin: $libdir/quillstone_probe.so" "$work/configure.log" ||
        { echo "FAILED: the package does not name the installed plugin"; exit 1; }
    grep -qxF -- "-- The host: $host" "$work/configure.log" ||
        { echo "FAILED: the package's host is not $host:"; grep "^-- The host: " "$work/configure.log"; exit 1; }
    cmake --build "$work/build" >/dev/null
    ctest --test-dir "$work/build" --output-on-failure
    ;;
pkg_config)
    command -v pkg-config >/dev/null 2>&1 ||
        { echo "SKIPPED: pkg-config is not installed (Debian and Ubuntu: apt-get install pkg-config)"; exit 77; }
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    # Plain paths, and the host once: by its name, or the file of a host
    # installed elsewhere.
    [ "$(pkg-config --variable=plugin quillstone_probe_harness)" == "$libdir/quillstone_probe.so" ] ||
        { echo "FAILED: the plugin's path is $(pkg-config --variable=plugin quillstone_probe_harness)"; exit 1; }
    [ "$(pkg-config --libs quillstone_probe_harness | tr ' ' '\n' | grep -cxE -- "-ltrelm|$host")" == 1 ] ||
        { echo "FAILED: the host is not linked once: $(pkg-config --libs quillstone_probe_harness)"; exit 1; }
    # The harness's file alone: it requires the host's.
    # shellcheck disable=SC2046 # the flags are separate words
    "$cc" -o "$work/my_test" "$example" $(pkg-config --cflags --libs quillstone_probe_harness)
    LD_LIBRARY_PATH=$libdir "$prefix/bin/quillstone_transcript" --merge --expected "$expected" -- \
        "$work/my_test" "$(pkg-config --variable=plugin quillstone_probe_harness)"
    ;;
components)
    # The package has none; asking for one fails, and says why.
    expect "COMPONENTS harness is refused with the reason" 1 "quillstone_probe has no \
components (asked for: harness); find it without COMPONENTS: it gives all its targets at once, \
quillstone_probe::harness, quillstone_probe::test_program, quillstone_probe::plugin, \
quillstone_probe::transcript, quillstone_probe::trelm and quillstone_probe::trelm_headers" \
        package_not_found_reason cmake "${consumer[@]}" -DCMAKE_PREFIX_PATH="$prefix" -DQSP_FIND_COMPONENTS=harness
    rm -rf "$work/build"
    cmake "${consumer[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
        -DQSP_FIND_COMPONENTS="OPTIONAL_COMPONENTS;harness" >/dev/null ||
        fail "an optional component that is not there fails the search"
    finish "components: refused with the reason when required, passed over when optional"
    ;;
header_changes)
    # A copy of the install with the stand-in host, whose headers change.
    cp -R "$prefix" "$work/prefix"
    headers=$work/prefix/include/quillstone_probe/trelm
    perl -0pi -e 's/(void trelm_conf_destroy\(trelm_conf_t \*)conf\)/${1}configuration)/;
        s/\z/\n\/* A declaration of the host'"'"'s own. *\/\nint trelm_own_call(void);\n/' \
        "$headers/trelm_contract.h"
    printf '/* A comment. */\n' >>"$headers/trelm.h"
    cmake "${consumer[@]}" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/same.log" 2>&1 ||
        fail "the package refuses its host after a comment, a declaration and a renamed parameter" \
            "$(cat "$work/same.log")"
    rm -rf "$work/build"
    perl -0pi -e 's/\(trelm_t \*tl, void \*ic_opaque\);/(trelm_t *tl, const void *ic_opaque);/' \
        "$headers/trelm_contract.h"
    expect "the package, once a hook type of its host differs" 1 "this install's harness and host \
adapter were built for the stand-in libtrelm of quillstone_probe, but the host found is \
$(libdir_of "$work/prefix")/libtrelm.so.1.0.0 ($headers/trelm.h), whose trelm.h declares the \
plugin's contract otherwise; build and install quillstone_probe against that host \
(-DQSP_HOST_PREFIX=<its prefix> -DQSP_HOST_ADAPTER=<its adapter>), or set \
QUILLSTONE_PROBE_HOST_PREFIX to the prefix of the host it was built for" \
        package_not_found_reason cmake "${consumer[@]}" -DCMAKE_PREFIX_PATH="$work/prefix"
    finish "header_changes: a comment, a declaration and a renamed parameter serve; a hook type that differs is refused"
    ;;
subproject)
    cmake "${consumer[@]}" -DQSP_SOURCE_DIR="$src" "${options[@]}" >"$work/configure.log" ||
        { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/build" >/dev/null
    ! grep -q qsp_probe_tests "$work/build/build.ninja" ||
        { echo "FAILED: a subproject builds the project's tests"; exit 1; }
    ctest --test-dir "$work/build" --output-on-failure
    # The parent's install writes nothing of the project's unless it asks.
    cmake --install "$work/build" --prefix "$work/parent_install" >/dev/null
    [ ! -e "$work/parent_install" ] || [ -z "$(find "$work/parent_install" -type f)" ] ||
        { echo "FAILED: the parent's install installs the subproject:"; find "$work/parent_install" -type f; exit 1; }
    ;;
*)
    echo "usage: $0 find_package|pkg_config|components|header_changes|subproject SOURCE_DIR PREFIX C_COMPILER HOST [CMAKE_OPTION...]"
    exit 2
    ;;
esac

echo "ok: the example built by $mode runs and prints its transcript"
