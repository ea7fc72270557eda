#!/usr/bin/env bash
# Whole-process LH5 decoding, side by side in one run: lhasa, 7z and our
# decoder (bench_lh5 --decode) each decode the same .lzh member to stdout
# (discarded), REPS times per archive. Prints milliseconds per run, MB/s of
# output, and our throughput as a ratio to each peer; "net" figures subtract
# each tool's time for a tiny archive (process start-up and loading).
# Usage: scripts/bench-lh5-peers.sh [BUILD_DIR] [REPS]   (defaults: build/native, 10)
# The corpus is made by scripts/make-bench-corpus.sh when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
reps=${2:-10}
corpus=${LH5_BENCH_CORPUS:-$root/build/bench-corpus}
ours=$build/bench/bench_lh5
[[ -x "$ours" ]] || { echo "build $ours first (cmake --build --preset native)" >&2; exit 1; }
for tool in lhasa 7z jlha; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -f "$corpus/exe.lzh" ]] || bash "$root/scripts/make-bench-corpus.sh" "$corpus" >/dev/null

# The start-up baseline: a 4 KB text member, packed as -lh5-.
tiny=$(mktemp -d)
trap 'rm -rf "$tiny"' EXIT
for ((i = 0; i < 100; i++)); do echo "The dragon $i guards the gold of the tower."; done >"$tiny/tiny.txt"
(cd "$tiny" && jlha ao5 tiny.lzh tiny.txt >/dev/null)

run() {  # run TOOL ARCHIVE: one decode to stdout
    case $1 in
        lhasa) lhasa pq "$2" ;;
        7z) 7z e -so "$2" 2>/dev/null ;;
        ours) "$ours" --decode "$2" ;;
    esac
}

time_ms() {  # time_ms TOOL ARCHIVE: mean milliseconds per run over REPS runs
    local start end
    run "$1" "$2" >/dev/null  # warm the page cache
    start=$(date +%s%N)
    for ((i = 0; i < reps; i++)); do run "$1" "$2" >/dev/null; done
    end=$(date +%s%N)
    echo $(((end - start) / reps / 1000))  # microseconds
}

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "tools: lhasa $(dpkg-query -W -f='${Version}' lhasa 2>/dev/null || echo '?'), $(7z | sed -n 2p | cut -d: -f1)"
echo "runs per tool and archive: $reps"
declare -A base
for tool in lhasa 7z ours; do base[$tool]=$(time_ms "$tool" "$tiny/tiny.lzh"); done
printf 'start-up (4 KB member): lhasa %.1f ms, 7z %.1f ms, ours %.1f ms\n\n' \
    "$(bc -l <<<"${base[lhasa]}/1000")" "$(bc -l <<<"${base[7z]}/1000")" \
    "$(bc -l <<<"${base[ours]}/1000")"

printf '%-8s %8s | %9s %9s %9s | %8s %8s %8s | %7s %7s | %9s %9s\n' archive MB \
    "lhasa ms" "7z ms" "ours ms" "lhasa" "7z" "ours" "/lhasa" "/7z" "net/lhasa" "net/7z"
total_lhasa=0 total_7z=0 total_ours=0 total_bytes=0
for archive in "$corpus"/*.lzh; do
    name=$(basename "$archive" .lzh)
    bytes=$(run ours "$archive" | wc -c)
    if ! cmp -s <(run ours "$archive") <(run 7z "$archive"); then
        echo "$name: our output differs from 7z's" >&2
        exit 1
    fi
    declare -A t
    for tool in lhasa 7z ours; do t[$tool]=$(time_ms "$tool" "$archive"); done
    total_bytes=$((total_bytes + bytes))
    total_lhasa=$((total_lhasa + t[lhasa])) total_7z=$((total_7z + t[7z])) total_ours=$((total_ours + t[ours]))
    mbs() { bc -l <<<"$bytes / $1"; }  # bytes per microsecond = MB/s
    printf '%-8s %8.2f | %9.1f %9.1f %9.1f | %8.1f %8.1f %8.1f | %7.2f %7.2f | %9.2f %9.2f\n' \
        "$name" "$(bc -l <<<"$bytes/1000000")" \
        "$(bc -l <<<"${t[lhasa]}/1000")" "$(bc -l <<<"${t[7z]}/1000")" "$(bc -l <<<"${t[ours]}/1000")" \
        "$(mbs "${t[lhasa]}")" "$(mbs "${t[7z]}")" "$(mbs "${t[ours]}")" \
        "$(bc -l <<<"${t[lhasa]}/${t[ours]}")" "$(bc -l <<<"${t[7z]}/${t[ours]}")" \
        "$(bc -l <<<"(${t[lhasa]}-${base[lhasa]})/(${t[ours]}-${base[ours]})")" \
        "$(bc -l <<<"(${t[7z]}-${base[7z]})/(${t[ours]}-${base[ours]})")"
done
printf '%-8s %8.2f | %9.1f %9.1f %9.1f | %8.1f %8.1f %8.1f | %7.2f %7.2f |\n' all \
    "$(bc -l <<<"$total_bytes/1000000")" \
    "$(bc -l <<<"$total_lhasa/1000")" "$(bc -l <<<"$total_7z/1000")" "$(bc -l <<<"$total_ours/1000")" \
    "$(bc -l <<<"$total_bytes/$total_lhasa")" "$(bc -l <<<"$total_bytes/$total_7z")" \
    "$(bc -l <<<"$total_bytes/$total_ours")" \
    "$(bc -l <<<"$total_lhasa/$total_ours")" "$(bc -l <<<"$total_7z/$total_ours")"
echo
echo "ms: mean wall time per whole-process run; MB/s: output bytes per second of that time;"
echo "/peer: peer time / our time (above 1: we are faster); net: the same less start-up."
