#!/usr/bin/env bash
# Applying a patch, lhpatch against xdelta3, whole processes side by side in
# one run on the trees of scripts/bench-build.sh (texts resource, bitmap
# archive, executable; built first when build/bench-build is missing):
#   lhpatch apply INSTALLER TREE   the bench-build installer onto a fresh copy
#                                  of the old tree (payload load and LH5
#                                  decoding, the CRC check of the old files,
#                                  the DATA records)
#   xdelta3 -d -s OLD DELTA OUT    once per file, with the deltas bench-build
#                                  made (xdelta3 -9 -S djw), the sum of the
#                                  three processes
# Each run takes every tool in turn, each on a fresh copy (the copy is not
# timed); the figures are medians over RUNS (wall clock, bash's
# EPOCHREALTIME). Every result is compared with the new tree. Then one run of
# each under strace -c -f, for its system calls, when strace is installed.
#
# Usage: scripts/bench-apply.sh [RUNS] [LHPATCH...]
#   RUNS     runs per tool (default 11)
#   LHPATCH  lhpatch binaries to compare (default build/native/src/tool/lhpatch);
#            BASE_REV=REV also builds REV's lhpatch (git archive, native,
#            RelWithDebInfo) into build/bench-apply/base-REV and puts it first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-11}
shift || true
bench=$root/build/bench-build
work=$root/build/bench-apply
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
files=(Data/texts.res Data/art.pak Game.exe)

command -v xdelta3 >/dev/null || { echo "xdelta3 is not installed" >&2; exit 1; }
tools=("$@")
if ((${#tools[@]} == 0)); then
    tools=("$root/build/native/src/tool/lhpatch")
    [[ -x ${tools[0]} ]] || (cd "$root" && cmake --preset native >/dev/null &&
                             cmake --build --preset native -j "$jobs" --target lhpatch)
fi
mkdir -p "$work"
if [[ -n ${BASE_REV:-} ]]; then
    rev=$(git -C "$root" rev-parse --short "$BASE_REV")
    base=$work/base-$rev
    if [[ ! -x $base/build/src/tool/lhpatch ]]; then
        rm -rf "$base"
        mkdir -p "$base"
        git -C "$root" archive "$rev" | tar -x -C "$base"
        cmake -S "$base" -B "$base/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLHPATCH_BENCH=OFF \
            -DLHPATCH_TESTS=OFF >/dev/null
        cmake --build "$base/build" -j "$jobs" --target lhpatch >/dev/null
    fi
    tools=("$base/build/src/tool/lhpatch" "${tools[@]}")
fi
[[ -f $bench/out/tree.exe ]] || bash "$root/scripts/bench-build.sh" >/dev/null

# fresh DIR: DIR becomes a copy of the old tree.
fresh() {
    rm -rf "$1"
    cp -r "$bench/old" "$1"
}
now() { echo "${EPOCHREALTIME/,/.}"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

run_lhpatch() {  # run_lhpatch BINARY TREE
    "$1" apply "$bench/out/tree.exe" "$2" >/dev/null
}
run_xdelta() {  # run_xdelta OUTDIR
    local f
    for f in "${files[@]}"; do
        xdelta3 -d -f -s "$bench/old/$f" "$bench/deltas/${f//\//_}.xd3" "$1/$f"
    done
}

names=("xdelta3 -d" "${tools[@]}")
declare -A times
for ((r = 0; r < runs; r++)); do
    fresh "$work/xd"
    t0=$(now)
    run_xdelta "$work/xd"
    t1=$(now)
    times[0]+="$(elapsed "$t0" "$t1") "
    for f in "${files[@]}"; do
        cmp -s "$work/xd/$f" "$bench/new/$f" || { echo "xdelta3 gave another $f" >&2; exit 1; }
    done
    for i in "${!tools[@]}"; do
        fresh "$work/tree"
        t0=$(now)
        run_lhpatch "${tools[$i]}" "$work/tree"
        t1=$(now)
        times[$((i + 1))]+="$(elapsed "$t0" "$t1") "
        diff -r "$work/tree" "$bench/new" >/dev/null ||
            { echo "${tools[$i]} apply gave another tree" >&2; exit 1; }
    done
done

echo "lhpatch apply of build/bench-build/out/tree.exe against xdelta3 -d of the same files;"
echo "medians of $runs runs, seconds"
printf '%-60s %9s %9s %12s\n' tool median min "vs xdelta3"
declare -a med
for i in "${!names[@]}"; do
    med[$i]=$(tr ' ' '\n' <<<"${times[$i]}" | grep . | median)
    min=$(tr ' ' '\n' <<<"${times[$i]}" | grep . | sort -g | head -n 1)
    name=${names[$i]}
    name=${name#"$root/"}
    printf '%-60s %9.4f %9.4f %12s\n' "$name" "${med[$i]}" "$min" "$(ratio "${med[$i]}" "${med[0]}")"
done
if ((${#tools[@]} > 1)); then
    last=${#tools[@]}
    echo "last against first lhpatch: $(ratio "${med[$last]}" "${med[1]}")"
fi

command -v strace >/dev/null || { echo "(strace is not installed: no system call counts)"; exit 0; }
echo
echo "system calls (strace -c -f, one run each): total, and the file calls"
# counts NAME FILE...: the calls of strace -c summaries, summed (calls is the
# fourth column of every line, the total line included).
counts() {
    local name=$1
    shift
    awk -v name="$name" '$NF ~ /^(total|write|lseek|read|pread64)$/ && $4 ~ /^[0-9]+$/ { n[$NF] += $4 }
         END { printf "%-60s total %d  write %d  lseek %d  read %d  pread64 %d\n", name,
               n["total"], n["write"], n["lseek"], n["read"], n["pread64"] }' "$@"
}
fresh "$work/xd"
for f in "${files[@]}"; do
    strace -c -f -o "$work/xd-${f//\//_}.strace" xdelta3 -d -f -s "$bench/old/$f" \
        "$bench/deltas/${f//\//_}.xd3" "$work/xd/$f"
done
counts "xdelta3 -d (3 processes)" "$work"/xd-*.strace
for i in "${!tools[@]}"; do
    fresh "$work/tree"
    strace -c -f -o "$work/lh.strace" "${tools[$i]}" apply "$bench/out/tree.exe" "$work/tree" >/dev/null
    counts "${tools[$i]#"$root/"}" "$work/lh.strace"
done
