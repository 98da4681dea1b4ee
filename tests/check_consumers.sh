#!/usr/bin/env bash
# Builds the README's example the ways a user's build takes the project in,
# and tests its transcript against the expected one: through the package's
# CMake function, or the installed transcript command. Usage: check_consumers.sh find_package|pkg_config|subproject
#                                    SOURCE_DIR BUILD_DIR C_COMPILER
set -euo pipefail
mode=$1
src=$2
build=$3
cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
example=$src/examples/my_test.c
expected=$src/tests/consumer/my_test.transcript
prefix=$work/prefix

install_build() {
    cmake --install "$build" --prefix "$prefix" >/dev/null
    libdir=$(dirname "$(find "$prefix" -name 'libtrelm.so.1' | head -1)")
}

case $mode in
find_package)
    install_build
    cmake -S "$src/tests/consumer" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_PREFIX_PATH="$prefix" -DMY_TEST_SOURCE="$example" -DMY_TEST_EXPECTED="$expected" \
        >"$work/configure.log" ||
        { cat "$work/configure.log"; exit 1; }
    grep -q "The plugin: $libdir/quillstone_probe.so" "$work/configure.log" ||
        { echo "FAILED: the package does not name the installed plugin"; exit 1; }
    cmake --build "$work/build" >/dev/null
    ctest --test-dir "$work/build" --output-on-failure
    ;;
pkg_config)
    install_build
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    # shellcheck disable=SC2046 # the flags are separate words
    "$cc" -o "$work/my_test" "$example" $(pkg-config --cflags --libs quillstone_probe_harness trelm)
    LD_LIBRARY_PATH=$libdir "$prefix/bin/quillstone_transcript" --expected "$expected" -- "$work/my_test"
    ;;
subproject)
    cmake -S "$src/tests/consumer" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
        -DQSP_SOURCE_DIR="$src" -DMY_TEST_SOURCE="$example" -DMY_TEST_EXPECTED="$expected" >/dev/null
    cmake --build "$work/build" >/dev/null
    ! grep -q qsp_probe_tests "$work/build/build.ninja" ||
        { echo "FAILED: a subproject builds the project's tests"; exit 1; }
    ctest --test-dir "$work/build" --output-on-failure
    ;;
*)
    echo "usage: $0 find_package|pkg_config|subproject SOURCE_DIR BUILD_DIR C_COMPILER"
    exit 2
    ;;
esac

echo "ok: the example built by $mode runs and prints its transcript"
