#!/usr/bin/env bash
# Every ELF file of the build tree and of an install from it may name only
# run paths relative to itself ($ORIGIN...): an empty entry means the
# current directory, a relative one the directory a program is started
# in, and an absolute one the build machine's tree, and the loader would
# take libraries from any of them. Folders LEFT_OUT are not looked in: the
# builds against a host installed elsewhere that other tests make in the
# build tree, whose run paths name that host.
# Usage: check_runpaths.sh BUILD_DIR INSTALL_PREFIX [LEFT_OUT...]
set -u
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
arguments build:BUILD_DIR prefix:INSTALL_PREFIX left_out:[LEFT_OUT...] -- "$@"
roots=("$build")
case $prefix in "$build"/*) ;; *) roots+=("$prefix") ;; esac
pruned=()
for folder in "${left_out[@]}"; do pruned+=(-path "$folder" -prune -o); done

elf_files=0
while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    elf_files=$((elf_files + 1))
    paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
    [ -n "$paths" ] || continue
    IFS=: read -r -a entries <<<"$paths:"  # the added ":" keeps a last empty entry
    for entry in "${entries[@]}"; do
        case $entry in
        '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) fail "${file}: run path [$paths] has the entry \"$entry\"" ;;
        esac
    done
done < <(find "${roots[@]}" "${pruned[@]}" -type f -print0)

finish "$elf_files ELF files, every run path entry relative to its file"
