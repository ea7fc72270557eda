#!/usr/bin/env bash
# Remakes the seed corpus of the decode fuzz target (fuzz/corpus/decode/):
# the two known-answer streams, and the -lh5- members jlha makes of small
# seeded inputs, each as DecodeBuffer takes it (4-byte size, then the packed
# bytes). Needs jlha and python3. Regression inputs found by fuzzing are kept
# in the same folder under names of their own and are not touched here.
# Usage: scripts/make-decode-corpus.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/fuzz/corpus/decode
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

printf '\x03\x00\x00\x00\x00\x03\x00\x00\x04\x10\x00' >"$out/example-aaa.bin"
printf '\x01\x21\x00\x00\x00\x01\x00\x00\x04\x10\x00\x02\x10\x00\x01\xfd\x00' >"$out/example-8449.bin"

python3 - "$work" <<'PY'
import sys
d = sys.argv[1]
x = 12345
def rnd():
    global x
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    return x >> 16
words = [b"the", b"sword", b"of", b"gold", b"dragon", b"quest", b"hero", b"tower", b"magic"]
text = bytearray()
while len(text) < 3000:
    text += words[rnd() % len(words)] + (b"\n" if rnd() % 10 == 0 else b" ")
records = bytearray()
for i in range(400):
    for f in (i, i * 3 + 100, 0x10000 | (i % 7), rnd() % 50):
        records += f.to_bytes(4, "little")
runs = bytearray()
while len(runs) < 20000:
    runs += bytes([rnd() & 3]) * (1 + rnd() % 900)
bitmap = bytearray()
for y in range(32):
    for xx in range(40):
        bitmap += bytes([(xx * 6) & 255, (y * 8) & 255, (xx + y + rnd() % 4) & 255])
letters = bytes(97 + rnd() % 26 for _ in range(4000))
for name, data in (("text", text), ("records", records), ("runs", runs), ("bitmap", bitmap),
                   ("letters", letters)):
    open(f"{d}/{name}", "wb").write(data)
PY

cd "$work"
for name in text records runs bitmap letters; do
    jlha ao5 "$name.lzh" "$name" >/dev/null
    python3 - "$name.lzh" "$out/jlha-$name.bin" <<'PY'
import sys
a = open(sys.argv[1], "rb").read()
assert a[20] == 2 and a[2:7] == b"-lh5-", "expected a level-2 -lh5- member"
size = a[0] | a[1] << 8
packed = int.from_bytes(a[7:11], "little")
original = a[11:15]
open(sys.argv[2], "wb").write(original + a[size:size + packed])
PY
done
ls -l "$out"
