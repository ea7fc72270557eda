#!/usr/bin/env bash
# Start-up time and peak memory of an installer with a large compressed payload,
# under Wine on a virtual display. Not a test: figures for docs/benchmarks.md.
# Usage: scripts/bench-installer.sh [BUILD_DIR [MIB [RUNS]]]
#   BUILD_DIR  the Windows build (default build/windows), already built
#   MIB        uncompressed MiB of generated patch data (default 68: about
#              50 MB compressed)
#   RUNS       runs of each measurement (default 5); medians are printed
# LH_BENCH_STUB names another stub (an older build, say) to measure beside
# the build's own, in the same run; LH_BENCH_TIMER names that build's
# startup_bench.exe, to time its load beside the new one.
#
# Two installers from each stub: one whose DATA stream holds MIB MiB
# (LH5-compressed), and a tiny stored one for the floor of Wine's process and
# window start-up. For each run the UI driver starts the installer, takes the
# time until the main window shows, reads the process's peak working set and
# peak private bytes, and presses Exit; the stubs take turns run by run, so
# that a change of load on the machine falls on both. startup_bench times the
# decoding alone and the whole payload load in-process under Wine, on the same
# file.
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
stub=$build/src/ui/lhpatch-stub.exe
other=${LH_BENCH_STUB:-}
other_timer=${LH_BENCH_TIMER:-}
driver=$build/tests/e2e/ui_driver.exe
maker=$build/tests/e2e/e2e_payload.exe
timer=$build/tests/e2e/startup_bench.exe

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefix=$(mktemp -d /tmp/lhpatch-bench.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX
WINEPREFIX=$(bash "$root/scripts/wine-prefix.sh" "$prefix")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# make_installers TAG STUB: the big and the tiny installer of one stub.
make_installers() {
    local tag=$1 exe=$2
    echo "making the installers of $tag ($mib MiB of patch data)"
    (cd "$work" && wine "$maker" "$(winpath "$exe")" "BIG$tag.EXE" ask 'C:\Game' "bulk:$mib") |
        tr -d '\r'
    (cd "$work" && wine "$maker" "$(winpath "$exe")" "TINY$tag.EXE" ask 'C:\Game') >/dev/null
    printf '%s: installer %s bytes, stub %s bytes\n' "$tag" "$(stat -c %s "$work/BIG$tag.EXE")" \
        "$(stat -c %s "$exe")"
}
tags=(new)
make_installers new "$stub"
if [[ -n $other ]]; then
    tags=(old new)
    make_installers old "$other"
fi

echo "in-process payload timings under Wine (fastest, median of $runs)"
wine "$timer" "$(winpath "$work/BIGnew.EXE")" "$runs" | tr -d '\r' | sed 's/^/new /' |
    tee "$work/timer.txt"
if [[ -n $other_timer ]]; then
    wine "$other_timer" "$(winpath "$work/BIGold.EXE")" "$runs" | tr -d '\r' | sed 's/^/old /' |
        tee -a "$work/timer.txt"
fi

# run NAME EXE: one start-up of one installer, appended to NAME.txt.
run() {
    printf 'start\t%s\ntimewindow\tTest installer\nmemory\nclick\t&Konec\nexit\t0\n' \
        "$(winpath "$2")" >"$work/script.txt"
    wine "$driver" "$(winpath "$work/script.txt")" | tr -d '\r' >>"$work/$1.txt"
}
# report NAME: medians over the runs.
report() {
    local shown ws private
    shown=$(awk '/^shown-ms/ {print $2}' "$work/$1.txt" | median)
    ws=$(awk '/^peak-working-set/ {print $2}' "$work/$1.txt" | median)
    private=$(awk '/^peak-private/ {print $2}' "$work/$1.txt" | median)
    printf '%-9s start to main window %8s ms, peak working set %6.1f MiB, peak private %6.1f MiB\n' \
        "$1" "$shown" "$(awk "BEGIN {print $ws / 1048576}")" "$(awk "BEGIN {print $private / 1048576}")"
}
echo "whole installer under Wine (median of $runs)"
for tag in "${tags[@]}"; do : >"$work/tiny-$tag.txt"; : >"$work/big-$tag.txt"; done
for ((i = 0; i < runs; ++i)); do
    for tag in "${tags[@]}"; do
        run "tiny-$tag" "$work/TINY$tag.EXE"
        run "big-$tag" "$work/BIG$tag.EXE"
    done
done
for tag in "${tags[@]}"; do
    report "tiny-$tag"
    report "big-$tag"
done
