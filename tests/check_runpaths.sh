#!/usr/bin/env bash
# Every ELF file of the build tree and of an install from it may name only
# run paths relative to itself ($ORIGIN...): an empty entry means the
# current directory, a relative one the directory a program is started
# in, and an absolute one the build machine's tree, and the loader would
# take libraries from any of them. Usage: check_runpaths.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1

checked=0
failures=0
while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    checked=$((checked + 1))
    paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
    [ -n "$paths" ] || continue
    IFS=: read -r -a entries <<<"$paths:"  # the added ":" keeps a last empty entry
    for entry in "${entries[@]}"; do
        case $entry in
        '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *)
            echo "FAILED: ${file}: run path [$paths] has the entry \"$entry\""
            failures=$((failures + 1))
            ;;
        esac
    done
done < <(find "$build" "$prefix" -type f -print0)

if [ "$failures" -ne 0 ]; then
    echo "$failures bad run path entries"
    exit 1
fi
echo "ok: $checked ELF files, every run path entry relative to its file"
