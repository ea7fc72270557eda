#!/usr/bin/env bash
# Checks that every C and C++ file of the repository is formatted as
# .clang-format says; lists the files that are not. With --fix, formats them.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [[ ${1:-} == --fix ]]; then
    "$format" -i "${files[@]}"
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    if ! "$format" --dry-run -Werror "$f" >/dev/null 2>&1; then
        bad+=("$f")
    fi
done
if ((${#bad[@]})); then
    printf 'not formatted (scripts/check-format.sh --fix): %s\n' "${bad[@]}"
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
