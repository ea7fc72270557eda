#!/usr/bin/env bash
# How much of the gap between the LH5 encoder and gzip -9 the window explains:
# compresses each class of the game corpus (scripts/make-game-corpus.sh),
# joined into one file, with the LH5 encoder (optimal level, every thread)
# and with deflate at level 9 twice, with gzip's 32 KiB window and with an
# 8 KiB window like LH5's (python3's zlib, raw deflate, wbits 15 and 13), and
# prints sizes and ratios.
# Usage: scripts/bench-lh5-window.sh [CORPUS_DIR] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/build/game-corpus}
build=${2:-$root/build/native}
bench=$build/bench/bench_lh5_encode
[[ -x "$bench" ]] || { echo "build $bench first (cmake --build --preset native)" >&2; exit 1; }
[[ -d "$corpus" ]] || { echo "no corpus at $corpus: run scripts/make-game-corpus.sh" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-8s %10s | %10s | %10s %10s | %8s %8s %8s\n' class input lh5 "defl-32k" "defl-8k" \
    lh5/d32 lh5/d8 d8/d32
for dir in "$corpus"/*/; do
    class=$(basename "$dir")
    mkdir -p "$work/$class"
    cat "${dir%/}"/* >"$work/$class/$class.bin"
    read -r _ in lh5 _ < <("$bench" --compress optimal 0 "$work/$class")
    read -r d32 d8 < <(python3 - "$work/$class/$class.bin" <<'PY'
import sys, zlib
data = open(sys.argv[1], "rb").read()
def size(wbits):
    c = zlib.compressobj(9, zlib.DEFLATED, -wbits, 9)
    return len(c.compress(data)) + len(c.flush())
print(size(15), size(13))
PY
)
    awk -v c="$class" -v i="$in" -v l="$lh5" -v a="$d32" -v b="$d8" 'BEGIN {
        printf "%-8s %10d | %10d | %10d %10d | %8.4f %8.4f %8.4f\n", c, i, l, a, b, l / a, l / b, b / a }'
    rm -rf "${work:?}/$class"
done
