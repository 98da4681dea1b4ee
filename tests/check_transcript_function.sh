#!/usr/bin/env bash
# A golden-transcript test of the CMake function whose program is not
# there, as after a failed build: the test fails, and so does the run that
# writes expected files, which leaves the golden as it was.
# Usage: check_transcript_function.sh TRANSCRIPT_COMMAND FUNCTION_FILE
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
arguments tool:TRANSCRIPT_COMMAND function_file:FUNCTION_FILE -- "$@"
scratch

mkdir "$work/src"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(golden C)
enable_testing()
add_executable(quillstone_probe::transcript IMPORTED)
set_target_properties(quillstone_probe::transcript PROPERTIES IMPORTED_LOCATION ${TOOL})
include(${FUNCTION_FILE})
add_executable(my_test my_test.c)
quillstone_probe_add_transcript_test(NAME my_test.transcript COMMAND my_test
    EXPECTED my_test.transcript)
CMAKE
printf 'int main(void) { return 0; }\n' >"$work/src/my_test.c"
printf -- '--- stdout\nthe reviewed transcript\n--- stderr\n--- exit status 0\n' \
    >"$work/src/my_test.transcript"
cp "$work/src/my_test.transcript" "$work/golden"
cmake -S "$work/src" -B "$work/build" -G Ninja -DTOOL="$tool" -DFUNCTION_FILE="$function_file" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

# The test's result and the command's message, as ctest reports them.
outcome() {
    local code
    "$@" >"$work/ctest.log" 2>&1 && code=0 || code=$?
    echo "ctest status $code"
    grep -oE 'my_test[.]transcript [.]+[* ]*(Passed|Failed)' "$work/ctest.log" | sed -E 's/ [.]+[* ]*/ /'
    grep '^quillstone_transcript:' "$work/ctest.log" | sed "s|$work|<work>|g"
}
for update in "" 1; do
    expect "without its program, the test fails${update:+ when expected files are written}" 0 \
"ctest status 8
my_test.transcript Failed
quillstone_transcript: cannot run <work>/build/my_test: No such file or directory" \
        outcome env QSP_UPDATE_EXPECTED="$update" ctest --test-dir "$work/build" --output-on-failure
    expect "and the golden is as it was" 0 "" cmp "$work/golden" "$work/src/my_test.transcript"
done
finish
