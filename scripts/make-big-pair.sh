#!/usr/bin/env bash
# Makes the big-file pair of the build benchmark: OLD is 1.25 GiB (SIZE) of
# real files concatenated in sorted path order, as a game's one large data
# archive holds its pictures, sounds, programs and texts: the files of the game
# corpus (scripts/make-game-corpus.sh) when DIR/../game-corpus or GAME_CORPUS
# exists, then libraries, programs and shared data from /usr; NEW is a copy
# with EDITS scattered edits (seeded, so the same OLD gives the same NEW):
#   60 %  bytes overwritten in place, 4 to 200 of them (strings, numbers)
#   15 %  insertions of 1 to 64 KiB: texts, bytes taken from elsewhere in OLD, or
#         bytes of files that OLD does not hold (the 64 MiB of files behind its end)
#   15 %  deletions of 1 to 64 KiB
#   10 %  a block of 4 to 256 KiB moved to another place
# The files from /usr depend on the Debian packages installed, like those of
# make-bench-corpus.sh. Benchmarks only; no test uses it.
# Usage: scripts/make-big-pair.sh [DIR] [SIZE] [EDITS]
#        (default /tmp/big-pair, 1342177280 bytes, 400 edits; writes DIR/old/big.dat and
#        DIR/new/big.dat)
set -euo pipefail
dir=${1:-/tmp/big-pair}
size=${2:-1342177280}
edits=${3:-400}
corpus=${GAME_CORPUS:-$(dirname "$dir")/game-corpus}
mkdir -p "$dir/old" "$dir/new"

{
    [[ -d "$corpus" ]] && find "$corpus" -type f ! -path '*/.*' | LC_ALL=C sort
    find /usr/lib /usr/share /usr/bin -type f -size +4k ! -name '*.pyc' 2>/dev/null | LC_ALL=C sort
} | python3 -c '
import sys
size = int(sys.argv[1])
out = open(sys.argv[2], "wb")
have = 0
for line in sys.stdin.read().splitlines():
    path = line.rstrip("\n")
    try:
        data = open(path, "rb").read(size - have)
    except OSError:
        continue
    out.write(data)
    have += len(data)
    if have >= size:
        break
out.close()
if have < size:
    sys.exit(f"make-big-pair: only {have} bytes of files found")
' "$((size + (64 << 20)))" "$dir/old/big.dat"

python3 - "$dir/old/big.dat" "$dir/new/big.dat" "$edits" "$size" <<'PY'
import random, sys
src, dst, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
old = open(src, "rb").read()
old, fresh = old[:size], old[size:]
open(src, "wb").write(old)
rnd = random.Random(1250)
words = ("meč hrad drak vesnice zlato lektvar úkol rytíř les jeskyně čaroděj příběh "
         "náměstí říše šťastný žlutý kůň úžasný ďábel a v se na je to že s z do o")
words = words.encode("cp1250").split()

def text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rnd.choice(words) for _ in range(rnd.randrange(3, 14))) + b".\n"
    return bytes(out[:n])

# Edits at sorted, distinct places of OLD; each one applies to the bytes
# from its place to the next edit's.
places = sorted(rnd.sample(range(0, len(old) - (1 << 20), 4096), count))
pieces = []
at = 0
moved = []  # blocks cut out, put back further on
for p in places:
    pieces.append(old[at:p])
    at = p
    kind = rnd.random()
    if kind < 0.60:
        n = rnd.randrange(4, 201)
        pieces.append(text(n) if rnd.random() < 0.5 else rnd.randbytes(n))
        at += n
    elif kind < 0.75:
        n = rnd.randrange(1024, 65537)
        source = rnd.random()
        if source < 0.3:
            pieces.append(text(n))
        elif source < 0.6:
            q = rnd.randrange(len(old) - n)
            pieces.append(old[q:q + n])
        else:
            q = rnd.randrange(len(fresh) - n)
            pieces.append(fresh[q:q + n])
    elif kind < 0.90:
        at += rnd.randrange(1024, 65537)
    else:
        n = rnd.randrange(4096, 262145)
        moved.append(old[at:at + n])
        at += n
    if moved and rnd.random() < 0.3:
        pieces.append(moved.pop(0))
pieces.append(old[at:])
pieces.extend(moved)
with open(dst, "wb") as out:
    for piece in pieces:
        out.write(piece)
PY
ls -l "$dir/old/big.dat" "$dir/new/big.dat"
