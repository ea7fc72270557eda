#!/usr/bin/env bash
# Start-up time and peak memory of an installer with a large compressed payload,
# under Wine on a virtual display. Not a test: figures for docs/benchmarks.md.
# Usage: scripts/bench-installer.sh [BUILD_DIR [MIB [RUNS]]]
#   BUILD_DIR  the Windows build (default build/windows), already built
#   MIB        uncompressed MiB of generated patch data (default 68: about
#              50 MB compressed)
#   RUNS       runs of each measurement (default 5); medians are printed
# LH_BENCH_STUB names another stub to measure (an older build, say).
#
# Three installers from the same stub: one whose DATA stream holds MIB MiB
# (LH5-compressed), and a tiny stored one for the floor of Wine's process and
# window start-up. For each run the UI driver starts the installer, takes the
# time until the main window shows, reads the process's peak working set and
# peak private bytes, and presses Exit. startup_bench times the decoding alone
# and the whole payload load in-process under Wine, on the same file.
set -euo pipefail
if [[ -z "${LH_BENCH_IN_XVFB:-}" ]]; then
    LH_BENCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
mib=${2:-68}
runs=${3:-5}
work=$(dirname "$build")/bench-installer
mkdir -p "$work"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
stub=${LH_BENCH_STUB:-$build/src/ui/lhpatch-stub.exe}
driver=$build/tests/e2e/ui_driver.exe
maker=$build/tests/e2e/e2e_payload.exe
timer=$build/tests/e2e/startup_bench.exe

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefix=$(mktemp -d /tmp/lhpatch-bench.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX
WINEPREFIX=$(bash "$root/scripts/wine-prefix.sh" "$prefix")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "making the installers ($mib MiB of patch data)"
(cd "$work" && wine "$maker" "$(winpath "$stub")" BIG.EXE ask 'C:\Game' "bulk:$mib") | tr -d '\r'
(cd "$work" && wine "$maker" "$(winpath "$stub")" TINY.EXE ask 'C:\Game') >/dev/null
printf 'installer %s bytes, stub %s bytes\n' "$(stat -c %s "$work/BIG.EXE")" "$(stat -c %s "$stub")"

echo "in-process payload timings under Wine (fastest, median of $runs)"
wine "$timer" "$(winpath "$work/BIG.EXE")" "$runs" | tr -d '\r' | tee "$work/timer.txt"

# measure NAME EXE: start-up time and memory over the runs.
measure() {
    local name=$1 exe=$2 i
    : >"$work/$name.txt"
    for ((i = 0; i < runs; ++i)); do
        printf 'start\t%s\ntimewindow\tTest installer\nmemory\nclick\t&Konec\nexit\t0\n' \
            "$(winpath "$exe")" >"$work/script.txt"
        wine "$driver" "$(winpath "$work/script.txt")" | tr -d '\r' >>"$work/$name.txt"
    done
    local shown ws private
    shown=$(awk '/^shown-ms/ {print $2}' "$work/$name.txt" | median)
    ws=$(awk '/^peak-working-set/ {print $2}' "$work/$name.txt" | median)
    private=$(awk '/^peak-private/ {print $2}' "$work/$name.txt" | median)
    printf '%-5s start to main window %8s ms, peak working set %6.1f MiB, peak private %6.1f MiB\n' \
        "$name" "$shown" "$(awk "BEGIN {print $ws / 1048576}")" "$(awk "BEGIN {print $private / 1048576}")"
}
echo "whole installer under Wine (median of $runs)"
measure tiny "$work/TINY.EXE"
measure big "$work/BIG.EXE"
