#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over every source file of src/
# that the native build compiles, and fails on any finding.
# Usage: scripts/run-tidy.sh [BUILD_DIR]   (default build/native, configured)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/native}
if [[ ! -f $build/compile_commands.json ]]; then
    echo "run-tidy: no $build/compile_commands.json (configure the native preset first)" >&2
    exit 2
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
"$tidy" -p "$build" -j "$(nproc)" -quiet -warnings-as-errors='*' "$root/src/" >"$log" 2>&1
rc=$?
set -e
# Only the findings and their context; clang-tidy's per-file chatter is noise.
grep -E "(warning|error): " "$log" | grep -v "warnings generated" | sort -u || true
if ((rc != 0)); then
    echo "run-tidy: clang-tidy found the problems above" >&2
    exit 1
fi
echo "tidy: no findings"
