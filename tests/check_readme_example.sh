#!/usr/bin/env bash
# The README shows the example the suite builds and runs, not a copy that
# drifted from it. Usage: check_readme_example.sh SOURCE_DIR
set -u
src=$1
shown=$(awk '/^`examples\/my_test.c`/ {found = 1} found && /^```c$/ {inside = 1; next}
             inside && /^```$/ {exit} inside {print}' "$src/README.md")
if [ "$shown" != "$(cat "$src/examples/my_test.c")" ]; then
    echo "FAILED: the README's example differs from examples/my_test.c:"
    diff <(cat "$src/examples/my_test.c") <(echo "$shown")
    exit 1
fi
echo "ok: the README shows examples/my_test.c"
