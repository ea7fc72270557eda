#!/usr/bin/env bash
# Makes the LH5 benchmark corpus: game-like data packed by `jlha ao5`, one
# archive per kind, each with one member of a few MB.
#   exe.lzh      x86-64 program code: fixed programs from /usr/bin (coreutils, bash, ...)
#   text.lzh     English text: license and changelog texts under /usr/share
#   sprites.lzh  seeded 8-bit palettised sprite sheets with flat areas and dithering
#   tiles.lzh    seeded 16-bit tile maps and level records
#   audio.lzh    seeded 16-bit PCM: tones with noise (compresses least)
# The files from /usr depend on the Debian packages installed; the rest is the
# same everywhere. Usage: scripts/make-bench-corpus.sh [DIR]  (default build/bench-corpus)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/bench-corpus}
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gather() {  # gather OUT LIMIT FILE...: concatenates the existing files up to LIMIT bytes
    local out=$1 limit=$2
    shift 2
    : >"$out"
    for f in "$@"; do
        [[ -f "$f" ]] && cat "$f" >>"$out"
    done
    truncate -s "$limit" "$out"
}

gather "$work/exe" 6000000 /usr/bin/bash /usr/bin/ls /usr/bin/cp /usr/bin/tar /usr/bin/sort \
    /usr/bin/find /usr/bin/grep /usr/bin/sed /usr/bin/make /usr/bin/gzip /usr/bin/wine \
    /usr/bin/cmake /usr/bin/7z /usr/lib/p7zip/7z.so /usr/bin/perl /usr/bin/python3
gather "$work/text" 4000000 /usr/share/common-licenses/* \
    /usr/share/perl/*/pod/perlfunc.pod /usr/share/perl/*/pod/perlop.pod \
    /usr/share/perl/*/pod/perlre.pod /usr/share/perl/*/pod/perlsyn.pod \
    /usr/share/dict/words $(find /usr/share/doc -name copyright -size +8k 2>/dev/null | sort | head -200)

python3 - "$work" <<'PY'
import math, struct, sys
d = sys.argv[1]
x = 2026
def rnd():
    global x
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    return x >> 16

# Sprite sheets: 256 x 256 sprites, flat colour areas, outlines, some dithering.
out = bytearray()
while len(out) < 4_000_000:
    base = rnd() % 200
    for y in range(256):
        row = bytearray()
        for xx in range(256):
            cx, cy = xx % 64 - 32, y % 64 - 32
            r = cx * cx + cy * cy
            if r < 400:
                c = base + (r // 80)
            elif r < 450:
                c = 1
            else:
                c = 0
            if 120 < r < 300 and (xx + y) % 2 == 0 and rnd() % 3 == 0:
                c += 16
            row.append(c & 255)
        out += row
open(f"{d}/sprites", "wb").write(out[:4_000_000])

# Tile maps and records: 16-bit tile numbers in runs, then level records.
out = bytearray()
while len(out) < 3_000_000:
    t = rnd() % 300
    for _ in range(1 + rnd() % 24):
        out += struct.pack("<H", t + (rnd() % 3 == 0))
    if rnd() % 50 == 0:
        for i in range(40):
            out += struct.pack("<IHHh", rnd() % 100000, rnd() % 64, i, (rnd() % 200) - 100)
open(f"{d}/tiles", "wb").write(out[:3_000_000])

# Audio: 22050 Hz 16-bit mono, a few mixed tones with envelope and noise.
out = bytearray()
n = 0
while len(out) < 3_000_000:
    f1, f2 = 110 + rnd() % 800, 55 + rnd() % 300
    for i in range(22050 // 2):
        env = 1.0 - i / 11025.0
        v = env * (6000 * math.sin(2 * math.pi * f1 * n / 22050) +
                   3000 * math.sin(2 * math.pi * f2 * n / 22050)) + (rnd() % 512) - 256
        out += struct.pack("<h", int(v))
        n += 1
open(f"{d}/audio", "wb").write(out[:3_000_000])
PY

cd "$work"
for name in exe text sprites tiles audio; do
    rm -f "$dir/$name.lzh"
    jlha ao5 "$dir/$name.lzh" "$name" >/dev/null
done
ls -l "$dir"
