#!/usr/bin/env bash
# Makes the game pair of the build benchmark from the game corpus
# (scripts/make-game-corpus.sh): OLD is the corpus as a game tree, NEW the
# same tree after a localisation patch, about 70 files changed (seeded, so
# the same corpus gives the same pair):
#   archives  the WAD: a tenth of its lumps edited (Czech texts, parts of
#             pictures in other colours; other sizes), a few moved to the end,
#             the directory written anew; the sound CAT: entries re-recorded
#             (speech-like sound) and moved inside it; two sprite GRFs: entries
#             redrawn in other colours and moved
#   texts     40 text files with a third of their lines replaced by Czech ones
#   programs  DLLs with strings patched in place and a block of code inserted
#             (every later address in the image moved, as a relink moves it)
#   pictures  12 BMPs with a rectangle drawn anew (a translated caption)
#   sounds    6 WAVs replaced by new speech-like sound of about their length
# Benchmarks only; no test uses it.
# Usage: scripts/make-game-pair.sh [CORPUS] [DIR]
#        (default build/game-corpus, /tmp/game-pair; writes DIR/old and DIR/new)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/build/game-corpus}
dir=${2:-/tmp/game-pair}
[[ -d "$corpus/archive" ]] || { echo "make-game-pair: no corpus in $corpus (run make-game-corpus.sh)" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir/old" "$dir/new"
for c in archive bitmap audio text exe; do
    cp -r "$corpus/$c" "$dir/old/$c"
done
cp -r "$dir/old/." "$dir/new/"

python3 - "$dir/new" <<'PY'
import glob, math, os, random, struct, sys
new = sys.argv[1]
rnd = random.Random(71)
cz = ("meč hrad drak vesnice zlato lektvar úkol rytíř les jeskyně čaroděj příběh náměstí "
      "říše šťastný žlutý kůň úžasný ďábel a v se na je to že s z do o jsem jako ale za by "
      "po si jak tak pro který jeho když už byl jsou jen bylo").encode("cp1250").split()

def czech(n):
    return b" ".join(rnd.choice(cz) for _ in range(n)).capitalize() + b"."

def speech(n):
    # 16-bit sound of a voice: a tone wandering in pitch, an envelope, noise.
    out = bytearray()
    f = 110 + rnd.randrange(150)
    for i in range(n // 2):
        env = 0.5 + 0.5 * math.sin(i / 900.0)
        v = env * 7000 * math.sin(2 * math.pi * (f + 30 * math.sin(i / 3000.0)) * i / 22050)
        out += struct.pack("<h", int(v) + rnd.randrange(-300, 300))
    return bytes(out[:n])

def recoloured(data, n):
    # Bytes of the same entry with another palette: a picture drawn anew.
    at = rnd.randrange(max(1, len(data) - n))
    shift = rnd.randrange(1, 8)
    return bytes((b + shift) & 255 for b in data[at:at + n])

def files(cls, pattern="*"):
    return sorted(glob.glob(os.path.join(new, cls, pattern)))

def load(path):
    return bytearray(open(path, "rb").read())

def save(path, data):
    open(path, "wb").write(bytes(data))

# The WAD: lumps edited, some moved to the end, the directory rewritten.
for path in files("archive", "*.wad"):
    d = load(path)
    kind, count, diroff = struct.unpack_from("<4sii", d, 0)
    lumps = []
    for i in range(count):
        pos, size, name = struct.unpack_from("<ii8s", d, diroff + 16 * i)
        lumps.append([name, bytes(d[pos:pos + size])])
    for lump in rnd.sample([l for l in lumps if len(l[1]) > 64], count // 10):
        data = bytearray(lump[1])
        for _ in range(1 + len(data) // 4000):
            at = rnd.randrange(len(data))
            n = rnd.randrange(8, 400)
            piece = czech(n // 6)[:n] if rnd.random() < 0.5 else recoloured(lump[1], n)
            data[at:at + rnd.randrange(0, n)] = piece
        lump[1] = bytes(data)
    moved = rnd.sample(range(count), 12)
    order = [i for i in range(count) if i not in moved] + moved
    out = bytearray(12)
    directory = bytearray()
    for i in order:
        name, data = lumps[i]
        directory += struct.pack("<ii8s", len(out), len(data), name)
        out += data
    struct.pack_into("<4sii", out, 0, kind, count, len(out))
    save(path, out + directory)

# The sound CAT and the large GRF: entries (pieces between seeded cuts)
# replaced by others of another size, and some moved.
def rework(data, entries, replaced, moved, fill):
    cuts = sorted(rnd.sample(range(1, len(data)), entries - 1))
    pieces = [data[a:b] for a, b in zip([0] + cuts, cuts + [len(data)])]
    for i in rnd.sample(range(1, len(pieces)), replaced):
        p = bytearray(pieces[i])
        keep = len(p) // 3
        n = rnd.randrange(len(p) // 4, len(p))
        pieces[i] = bytes(p[:keep]) + fill(p, n) + bytes(p[-keep:])
    idx = rnd.sample(range(1, len(pieces)), moved)
    order = [i for i in range(len(pieces)) if i not in idx] + idx
    return b"".join(pieces[i] for i in order)

for path in files("archive", "*.cat"):
    save(path, rework(bytes(load(path)), 400, 30, 40, lambda p, n: speech(n)))
for path in files("archive", "*base.grf") + files("archive", "*extra.grf"):
    save(path, rework(bytes(load(path)), 120, 6, 10, recoloured))

# Texts: a third of the lines of 40 files.
texts = [p for p in files("text") if os.path.getsize(p) > 2000]
for path in rnd.sample(texts, min(40, len(texts))):
    lines = bytes(load(path)).split(b"\n")
    for i in rnd.sample(range(len(lines)), len(lines) // 3):
        lines[i] = czech(max(1, len(lines[i].split())))
    save(path, b"\n".join(lines))

# Programs: strings patched, a block of code inserted, addresses moved.
dlls = sorted(files("exe", "*.dll"), key=os.path.getsize)[-6:]
for path in dlls:
    old = bytes(load(path))
    base, ins, shift = 0x10000000, (len(old) * 2 // 5) & ~15, 512
    d = bytearray(old[:ins] + old[ins // 2:ins // 2 + shift] + old[ins:])  # code like the rest
    for p in range(0, len(d) - 3, 4):
        v = struct.unpack_from("<I", d, p)[0]
        if base + ins <= v < base + len(old):
            struct.pack_into("<I", d, p, v + shift)
    for _ in range(40):
        p = rnd.randrange(len(d) - 8)
        d[p:p + 8] = b"Ceska 01"
    save(path, d)

# Pictures: a rectangle of the picture drawn anew.
bmps = [p for p in files("bitmap", "*.bmp") if os.path.getsize(p) > 20000]
for path in rnd.sample(bmps, min(12, len(bmps))):
    d = load(path)
    start = struct.unpack_from("<I", d, 10)[0]
    width = abs(struct.unpack_from("<i", d, 18)[0])
    bpp = struct.unpack_from("<H", d, 28)[0]
    row = (width * bpp // 8 + 3) & ~3
    rows = (len(d) - start) // row
    top, h = rnd.randrange(rows // 2), max(1, rows // 5)
    for y in range(top, min(rows, top + h)):
        a = start + y * row + row // 8
        n = row // 2
        d[a:a + n] = bytes((x * 7 + y) % 13 + 200 for x in range(n))
    save(path, d)

# Sounds: new speech-like sound of about the same length.
wavs = [p for p in files("audio", "*.wav") if os.path.getsize(p) > 20000]
for path in rnd.sample(wavs, min(6, len(wavs))):
    d = load(path)
    head, n = bytes(d[:44]), (len(d) - 44) // 2
    save(path, head + speech(2 * n))
PY
changed=0
bytes=0
while IFS= read -r f; do
    rel=${f#"$dir/new/"}
    if ! cmp -s "$f" "$dir/old/$rel"; then
        changed=$((changed + 1))
        bytes=$((bytes + $(stat -c %s "$dir/old/$rel")))
    fi
done < <(find "$dir/new" -type f | LC_ALL=C sort)
echo "game pair in $dir: $(find "$dir/old" -type f | wc -l) files, $(du -sb "$dir/old" | cut -f1) bytes;" \
    "$changed changed ($bytes bytes of old files)"
