#!/usr/bin/env bash
# Compresses every class of the game corpus (scripts/make-game-corpus.sh) in
# one run with the LH5 encoder (both levels; all threads and one thread),
# `jlha ao5` and `gzip -9`, and prints sizes, ratios and throughput per class:
# first with every file compressed on its own, then with each class joined
# into one file (the way an installer's payload is one buffer). jlha gets one
# archive per class; its
# size is the sum of the members' packed sizes (members it stores as -lh0- are
# counted as stored, and their count is shown). Throughput is input bytes per
# second of wall-clock time of the whole process runs (the encoder's own line
# also gives its in-process time).
# Usage: scripts/bench-lh5-encode.sh [CORPUS_DIR] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/build/game-corpus}
build=${2:-$root/build/native}
bench=$build/bench/bench_lh5_encode
[[ -x "$bench" ]] || { echo "build $bench first (cmake --build --preset native)" >&2; exit 1; }
[[ -d "$corpus" ]] || { echo "no corpus at $corpus: run scripts/make-game-corpus.sh" >&2; exit 1; }
for tool in jlha lhasa gzip; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? b / s / 1e6 : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }'; }

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n1), $(nproc) cpus; $(date -u +%F)"

header() {
    echo
    echo "$1"
    printf '%-8s %10s | %10s %6s | %10s %6s | %10s %6s | %10s %6s %4s | %10s %6s | %7s %7s\n' \
        class input opt "MB/s" fast "MB/s" opt-1t "MB/s" jlha "MB/s" lh0 gzip-9 "MB/s" \
        opt/jl opt/gz
}

row() {
    printf '%-8s %10d | %10d %6s | %10d %6s | %10d %6s | %10d %6s %4s | %10d %6s | %7s %7s\n' \
        "$1" "$2" "$3" "$(mbps "$2" "$4")" "$5" "$(mbps "$2" "$6")" "$7" "$(mbps "$2" "$8")" \
        "$9" "$(mbps "$2" "${10}")" "${11}" "${12}" "$(mbps "$2" "${13}")" \
        "$(ratio "$3" "$9")" "$(ratio "$3" "${12}")"
}

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

# Measures every file of one folder and prints its row; adds to the totals.
declare -A tot=()
measure() {
    local class=$1 dir=$2
    local t0 t1 t2 t3 t4 t5 t6 in opt fast opt1 jl lh0 gz listing
    t0=$(now)
    read -r _ in opt _ < <("$bench" --compress optimal 0 "$dir")
    t1=$(now)
    read -r _ _ fast _ < <("$bench" --compress fast 0 "$dir")
    t2=$(now)
    read -r _ _ opt1 _ < <("$bench" --compress optimal 1 "$dir")
    t3=$(now)
    rm -f "$work/$class.lzh"
    (cd "$dir" && jlha ao5q "$work/$class.lzh" ./* >/dev/null 2>&1)
    t4=$(now)
    listing=$(lhasa v "$work/$class.lzh")
    jl=$(awk '{ for (i = 4; i <= NF; i++) if ($i ~ /^-l[hz][0-9a-z]-$/) { s += $(i - 3); break } }
              END { print s + 0 }' <<<"$listing")
    lh0=$(grep -c -- ' -lh0- ' <<<"$listing" || true)
    t5=$(now)
    gz=0
    for f in "$dir"/*; do gz=$((gz + $(gzip -9 -c "$f" | wc -c))); done
    t6=$(now)
    local s_opt s_fast s_opt1 s_jl s_gz
    s_opt=$(elapsed "$t0" "$t1")
    s_fast=$(elapsed "$t1" "$t2")
    s_opt1=$(elapsed "$t2" "$t3")
    s_jl=$(elapsed "$t3" "$t4")
    s_gz=$(elapsed "$t5" "$t6")
    row "$class" "$in" "$opt" "$s_opt" "$fast" "$s_fast" "$opt1" "$s_opt1" "$jl" "$s_jl" "$lh0" \
        "$gz" "$s_gz"
    for k in in opt fast opt1 jl gz; do tot[$k]=$((${tot[$k]:-0} + ${!k})); done
    for k in s_opt s_fast s_opt1 s_jl s_gz; do
        tot[$k]=$(awk -v a="${tot[$k]:-0}" -v b="${!k}" 'BEGIN { print a + b }')
    done
}

total_row() {
    row total "${tot[in]}" "${tot[opt]}" "${tot[s_opt]}" "${tot[fast]}" "${tot[s_fast]}" \
        "${tot[opt1]}" "${tot[s_opt1]}" "${tot[jl]}" "${tot[s_jl]}" "" "${tot[gz]}" "${tot[s_gz]}"
    tot=()
}

header "each file on its own"
for dir in "$corpus"/*/; do measure "$(basename "$dir")" "${dir%/}"; done
total_row

header "each class as one file"
for dir in "$corpus"/*/; do
    class=$(basename "$dir")
    mkdir -p "$work/solid/$class"
    cat "${dir%/}"/* >"$work/solid/$class/$class.bin"
    measure "$class" "$work/solid/$class"
    rm -rf "$work/solid/$class"
done
total_row
