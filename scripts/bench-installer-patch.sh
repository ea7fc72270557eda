#!/usr/bin/env bash
# The installer's patch run, whole processes under Wine on a virtual display:
# a patch of some 100,000 small records, timed from the Install click to the
# result box. Not a test: figures for docs/benchmarks.md.
# Usage: scripts/bench-installer-patch.sh [BUILD_DIR [RUNS [SCALE]]]
#   BUILD_DIR  the Windows build (default build/windows), already built; the
#              native lhpatch (build/native) builds the installers
#   RUNS       runs of each installer (default 3); medians are printed
#   SCALE      size of the trees (default 1: about 7 MB of old tree)
# LH_BENCH_BASE_STUB names a second stub (an older build, say) to measure in
# the same run; the runs of the two alternate, and the ratio is printed.
#
# The trees: Data/texts.res, text records behind 16-byte headers with running
# offsets, 60 % of the texts replaced by others of other lengths (every header
# behind the first change changes, so the patch alternates short copies and
# short appends), and Data/art.pak, an archive of bitmaps, a third replaced.
# Each run restores the old tree, starts the installer through the UI driver,
# presses Install (the game directory comes from the registry), waits for the
# result box, checks the message and, afterwards, that the tree is the new one.
# A third installer, whose patch changes nothing, gives the floor of a run;
# lhpatch.exe apply of the same installer, the engine without a window.
set -euo pipefail
if [[ -z "${LH_BENCH_IN_XVFB:-}" ]]; then
    LH_BENCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
runs=${2:-3}
scale=${3:-1}
lhpatch=$root/build/native/src/tool/lhpatch
driver=$build/tests/e2e/ui_driver.exe
work=$(dirname "$build")/bench-installer-patch
[[ -x "$lhpatch" ]] || { echo "no $lhpatch: build the native preset first" >&2; exit 1; }
[[ -f "$driver" ]] || { echo "no $driver: build the windows preset first" >&2; exit 1; }

declare -A stubs=([new]=$build/src/ui/lhpatch-stub.exe)
names=(new)
if [[ -n "${LH_BENCH_BASE_STUB:-}" ]]; then
    stubs[base]=$LH_BENCH_BASE_STUB
    names=(base new)
fi

rm -rf "$work"
mkdir -p "$work/old/Data" "$work/new/Data"
python3 - "$work" "$scale" <<'PY'
import random, struct, sys
work, scale = sys.argv[1], float(sys.argv[2])
rnd = random.Random(2026)
en = ("the of and to a in that is was he for it with as his on be at by had not are but from "
      "or have an they which one you were her all she there would their we him been has when "
      "sword castle dragon village gold potion quest knight forest cave").split()
cz = ("a v se na je to že s z do o jsem jako ale za by po si jak tak pro který jeho když už "
      "meč hrad drak vesnice zlato lektvar úkol rytíř les jeskyně čaroděj příběh").split()
cz = [w.encode("cp1250") for w in cz]
en = [w.encode("ascii") for w in en]

def sentence(words, n):
    return b" ".join(rnd.choice(words) for _ in range(n)).capitalize() + b"."

def picture(w, h, seed):
    r = random.Random(seed)
    px = bytearray()
    for y in range(h):
        for x in range(w):
            c = ((x // 8 + y // 8 + seed) % 5) * 40
            if r.random() < 0.05:
                c = r.randrange(256)
            px.append(c)
    return bytes(px)

def resource(texts):
    out, off = bytearray(b"RES1" + struct.pack("<I", len(texts))), 0
    for i, t in enumerate(texts):
        out += struct.pack("<IIII", i, off, len(t), 0x5445) + t
        off += len(t)
    return bytes(out)

n = int(100000 * scale)
texts = [sentence(en, rnd.randrange(3, 14)) for _ in range(n)]
new_texts = [sentence(cz, rnd.randrange(3, 14)) if rnd.random() < 0.6 else t for t in texts]
open(f"{work}/old/Data/texts.res", "wb").write(resource(texts))
open(f"{work}/new/Data/texts.res", "wb").write(resource(new_texts))

def pak(pics):
    head = bytearray(b"PAK1" + struct.pack("<I", len(pics)))
    off = 8 + 12 * len(pics)
    body = bytearray()
    for i, p in enumerate(pics):
        head += struct.pack("<III", i, off + len(body), len(p))
        body += p
    return bytes(head + body)
count = max(8, int(48 * scale))
pics = [picture(128, 128, 100 + i) for i in range(count)]
open(f"{work}/old/Data/art.pak", "wb").write(pak(pics))
pics = [picture(128, 128, 1000 + i) if i % 3 == 0 else p for i, p in enumerate(pics)]
open(f"{work}/new/Data/art.pak", "wb").write(pak(pics))
PY

# The example project with push buttons, its game found in the registry.
"$lhpatch" init "$work/project" >/dev/null
sed -i -e '0,/^caption = /s/^caption = .*/caption = "Bench installer"/' \
    -e 's/^pictures = true/pictures = false/' \
    -e "s/^registry_key = .*/registry_key = 'Software\\\\LhBench\\\\Game'/" \
    -e 's/^registry_value = .*/registry_value = "Path"/' \
    -e '/^transparent = /d' -e '/^picture = "pictures\/\(install\|exit\|info\)/d' \
    "$work/project/project.toml"
for name in "${names[@]}"; do
    "$lhpatch" build "$work/project/project.toml" --old "$work/old" --new "$work/new" \
        --stub "${stubs[$name]}" -o "$work/$name.exe" >"$work/build-$name.log"
done
# The floor: a patch that changes nothing, from the new stub. What Install
# costs without records (the version check, the windows, the result box).
"$lhpatch" build "$work/project/project.toml" --old "$work/old" --new "$work/old" \
    --stub "${stubs[new]}" -o "$work/floor.exe" >"$work/build-floor.log" 2>&1
records=$(python3 - "$work/${names[0]}.exe" "$lhpatch" "$work" <<'PY'
import os, struct, subprocess, sys
exe, lhpatch, work = sys.argv[1:4]
out = os.path.join(work, "streams")
subprocess.run([lhpatch, "extract", exe, out], check=True, stdout=subprocess.DEVNULL)
data = open(os.path.join(out, "DATA"), "rb").read()
# CopyTotal, then records: a file record's tag is its name's length.
p, counts = 4, {"file": 0, "copy": 0, "append": 0, "write": 0}
while p < len(data):
    tag = struct.unpack_from("<h", data, p)[0]
    p += 2
    if tag > 0:
        p += tag + 5
        counts["file"] += 1
    elif tag == -2:
        p += 8
        counts["copy"] += 1
    elif tag == -1:
        p += 4 + struct.unpack_from("<i", data, p)[0]
        counts["append"] += 1
    elif tag == 0:
        p += 8 + struct.unpack_from("<i", data, p + 4)[0]
        counts["write"] += 1
print(sum(counts.values()), " ".join(f"{k} {v}" for k, v in counts.items()), len(data))
PY
)

winpath() { printf 'Z:%s' "${1//\//\\}"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefix=$(mktemp -d /tmp/lhpatch-bench.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX
WINEPREFIX=$(bash "$root/scripts/wine-prefix.sh" "$prefix")
wine reg add 'HKCU\Software\LhBench\Game' /v Path /t REG_SZ /d "$(winpath "$work/game")" /f \
    >/dev/null 2>&1

set -- $records
echo "patch: $1 records ($3 file, $5 copy, $7 append, $9 write), DATA stream ${10} bytes"
echo "old tree $(du -sb "$work/old" | cut -f1) bytes, new tree $(du -sb "$work/new" | cut -f1) bytes"
for ((i = 0; i < runs; ++i)); do
    for name in floor "${names[@]}"; do
        rm -rf "$work/game"
        cp -r "$work/old" "$work/game"
        printf 'start\t%s\nwindow\tBench installer\ntimeclick\t&Instalovat\ntimebox\t1800000\nbox\tInformation\t*\nexit\t0\n' \
            "$(winpath "$work/$name.exe")" >"$work/script.txt"
        if ! wine "$driver" "$(winpath "$work/script.txt")" | tr -d '\r' >"$work/run.txt"; then
            echo "$name: the run failed" >&2
            cat "$work/run.txt" >&2
            exit 1
        fi
        want=$work/new
        [[ $name != floor ]] || want=$work/old
        diff -r "$work/game" "$want" >/dev/null || { echo "$name: the game is not as patched" >&2; exit 1; }
        ms=$(awk '/^box-ms/ {print $2}' "$work/run.txt")
        echo "$ms" >>"$work/$name.ms"
        echo "run $((i + 1)) $name: $ms ms"
    done
done
for name in floor "${names[@]}"; do
    printf '%-5s Install to result box: median %s ms of %s runs (%s)\n' "$name" \
        "$(median <"$work/$name.ms")" "$runs" "$(sort -n "$work/$name.ms" | paste -sd ' ')"
done
# The same engine without a window: lhpatch.exe apply on the same installer,
# the whole process (its start and the payload's load included).
tool=$build/src/tool/lhpatch.exe
if [[ -f "$tool" ]]; then
    for ((i = 0; i < runs; ++i)); do
        rm -rf "$work/game"
        cp -r "$work/old" "$work/game"
        t0=$(date +%s%N)
        wine "$tool" apply "$(winpath "$work/new.exe")" "$(winpath "$work/game")" >/dev/null
        t1=$(date +%s%N)
        diff -r "$work/game" "$work/new" >/dev/null || { echo "lhpatch.exe apply: the game is not as patched" >&2; exit 1; }
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", (b - a) / 1e6 }' >>"$work/tool.ms"
    done
    printf 'lhpatch.exe apply under Wine, whole process: median %s ms of %s runs (%s)\n' \
        "$(median <"$work/tool.ms")" "$runs" "$(sort -n "$work/tool.ms" | paste -sd ' ')"
fi
floor=$(median <"$work/floor.ms")
if [[ -n "${stubs[base]:-}" ]]; then
    awk -v a="$(median <"$work/new.ms")" -v b="$(median <"$work/base.ms")" -v f="$floor" \
        'BEGIN { printf "new/base %.4f (base %.1f times as long); over the floor: new/base %.4f\n",
                 a / b, b / a, (a - f) / (b - f) }'
fi
