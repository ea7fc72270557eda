#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests the
# native, sanitizer, Windows (under Wine) and fuzz builds.
# Usage: scripts/test.sh        (from anywhere)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
passed=0
failed=0
failures=()

# Runs ctest for one preset and adds its counts to the totals.
run_ctest() {
    local preset=$1
    shift
    local log
    log=$(mktemp)
    set +e
    ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    set -e
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [[ -n "$line" ]]; then
        local total bad
        bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    if [[ $rc -ne 0 ]]; then
        failures+=("ctest $preset")
        [[ -n "$line" ]] || failed=$((failed + 1))
    fi
    rm -f "$log"
}

section() { printf '\n==== %s ====\n' "$*"; }

section "format"
bash scripts/check-format.sh || failures+=("format")

section "native build"
cmake --preset native -DLHPATCH_WERROR=ON >/dev/null
cmake --build --preset native -j "$jobs"
section "native tests"
run_ctest native

section "clang-tidy"
bash scripts/run-tidy.sh build/native || failures+=("clang-tidy")

section "sanitizer build"
cmake --preset asan -DLHPATCH_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
section "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan

section "windows build"
cmake --preset windows -DLHPATCH_WERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs"
section "windows tests (Wine)"
export WINEPREFIX
WINEPREFIX=$(bash scripts/wine-prefix.sh "$root/build/wine-prefix")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run_ctest windows
wineserver -k 2>/dev/null || true

section "fuzz build and smoke"
cmake --preset fuzz -DLHPATCH_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz-smoke.sh "$root/build/fuzz" 20 || failures+=("fuzz smoke")

section "summary"
if ((${#failures[@]})); then
    echo "failed: ${failures[*]}"
fi
echo "tests: $passed passed, $failed failed"
((${#failures[@]} == 0))
