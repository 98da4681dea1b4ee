#!/usr/bin/env bash
# The files of an install with the stand-in host (--component host), and a
# test program run against the installed host library, which must find the
# plugin, named without a path, beside itself. Usage: check_install.sh PREFIX PROGRAM
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments prefix:PREFIX program:PROGRAM -- "$@"
scratch

libdir=$(libdir_of "$prefix")
for f in "$libdir/libtrelm.so.1.0.0" "$libdir/libtrelm.so.1" "$libdir/libtrelm.so" \
         "$libdir/quillstone_probe.so" "$libdir/libquillstone_probe_harness.a" \
         "$prefix/include/quillstone_probe/test.h" "$prefix/include/quillstone_probe/testshared.h" \
         "$prefix/include/quillstone_probe/host_adapter.h" \
         "$prefix/include/quillstone_probe/quillstone_probe.h" \
         "$prefix/include/quillstone_probe/trelm/trelm.h" \
         "$prefix/include/quillstone_probe/trelm/trelm_contract.h" \
         "$prefix/include/quillstone_probe/trelm/trelm_hook_kinds.h" \
         "$prefix/include/quillstone_probe/trelm/trelm_portable.h" \
         "$prefix/include/quillstone_probe/trelm/trelm_testing.h" \
         "$libdir/cmake/quillstone_probe/quillstone_probeConfig.cmake" \
         "$libdir/cmake/quillstone_probe/quillstone_probeConfigVersion.cmake" \
         "$libdir/cmake/quillstone_probe/quillstone_probeTargets.cmake" \
         "$libdir/cmake/quillstone_probe/quillstone_probeHostTargets.cmake" \
         "$libdir/cmake/quillstone_probe/quillstone_probe_find_host.cmake" \
         "$libdir/cmake/quillstone_probe/quillstone_probe_contract.cmake" \
         "$libdir/cmake/quillstone_probe/quillstone_probe_transcript.cmake" \
         "$prefix/bin/quillstone_transcript" "$prefix/bin/quillstone_conformance" \
         "$prefix/share/man/man1/quillstone_conformance.1" \
         "$prefix/share/man/man1/quillstone_transcript.1" \
         "$prefix/share/man/man3/quillstone_probe_host_adapter.3" \
         "$prefix/share/man/man7/quillstone_probe.7" \
         "$libdir/pkgconfig/trelm.pc" "$libdir/pkgconfig/quillstone_probe_harness.pc"; do
    [ -e "$f" ] || { echo "FAILED: not installed: ${f#"$prefix"/}"; exit 1; }
done
stray=$(find "$prefix/include" -maxdepth 1 -type f)
[ -z "$stray" ] || { echo "FAILED: headers outside the project's folder: $stray"; exit 1; }
soname=$(readelf -d "$libdir/libtrelm.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" == libtrelm.so.1 ] || { echo "FAILED: libtrelm's soname is $soname"; exit 1; }

# The loader's trace, to a file of its own (the program redirects its
# standard error), shows which files were opened.
LD_LIBRARY_PATH="$libdir" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" "$program" >/dev/null
trace=$(cat "$work"/loader.*)
grep -qF "file=$libdir/quillstone_probe.so [0];  dynamically loaded" <<<"$trace" ||
    { echo "FAILED: the plugin was not loaded from the install"; exit 1; }
grep -qF "calling init: $libdir/libtrelm.so.1" <<<"$trace" ||
    { echo "FAILED: the host library was not loaded from the install"; exit 1; }
echo "ok: installed files, and the plugin loaded by name from the install"
