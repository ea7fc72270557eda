#!/usr/bin/env bash
# Building patches, lhpatch against the peers, whole processes in one run on
# the same old and new trees:
#   Data/texts.res  localisation-style resource file: text records behind
#                   16-byte headers with running offsets, 60 % of the texts
#                   replaced by Czech ones of other lengths, a block deleted,
#                   a block inserted, an embedded picture replaced
#   Data/art.pak    an archive of 8-bit bitmaps, a third of them replaced
#   Game.exe        an executable with small changes: a block of code inserted
#                   (every later address inside the image moves) and 40
#                   strings patched in place
# Measures: patch size of lhpatch build (its payload, and the payload less
# that of a patch that changes nothing, i.e. HEAD with its pictures) against
# xdelta3 -9 -S djw and bsdiff, per file and in total; build time against
# xdelta3 -9's encode time; lhpatch's peak memory against the memory goal
# of its report; lhpatch apply against xdelta3 -d. Prints ratios.
# With LHPATCH_OLD="BINARY..." other lhpatch binaries (earlier builds) build
# the same trees in the same run: their peak memory and time beside this
# one's, and whether each wrote the same installer. With MANY=N a second pair of trees:
# N new files of 4 MiB (text slices and random bytes) beside one old file,
# lhpatch build against xdelta3 -9 -S djw -e over each new file.
# With GAME_PAIR=DIR (scripts/make-game-pair.sh: DIR/old, DIR/new) the game
# pair: lhpatch build against xdelta3 -9 -S djw -e over each changed file
# (sizes and summed time), per class of files (each class's changed files
# built alone), peak memory against the goal of the report; then the whole
# new tree as one installer from an empty old tree against `jlha ao5` of it
# (WHOLE_RUNS=N: N interleaved runs of lhpatch, the LHPATCH_OLD binaries and
# jlha, medians). With BIG_PAIR=DIR (scripts/make-big-pair.sh) the big pair, lhpatch against
# xdelta3 (BIG_OLD=BINARY: an earlier lhpatch beside them). THREADS=N passes
# --threads N to every lhpatch build; SKIP_TREES=1 leaves out the trees above.
# Usage: [LHPATCH_OLD=...] [MANY=60] [GAME_PAIR=DIR [WHOLE_RUNS=N]] [BIG_PAIR=DIR]
#        [THREADS=N] [SKIP_TREES=1] scripts/bench-build.sh [SCALE]   (SCALE 1 = about 10 MB of old tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scale=${1:-1}
lhpatch=$root/build/native/src/tool/lhpatch
read -r -a old_lhpatch <<<"${LHPATCH_OLD:-}"
many=${MANY:-0}
work=$root/build/bench-build
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))

need=()
command -v xdelta3 >/dev/null || need+=(xdelta3)
command -v bsdiff >/dev/null || need+=(bsdiff)
command -v jlha >/dev/null || need+=(jlha-utils)
command -v python3 >/dev/null || need+=(python3)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi
if [[ ! -x "$lhpatch" ]]; then
    (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs" --target lhpatch)
fi

rm -rf "$work"
mkdir -p "$work/out" "$work/deltas"

"$lhpatch" init "$work/project" >/dev/null

# run NAME COMMAND...: runs it under /usr/bin/time -v; sets secs and rss_kb.
run() {
    local name=$1
    shift
    /usr/bin/time -v -o "$work/out/$name.time" "$@" >"$work/out/$name.log" 2>&1
    secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
        for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/out/$name.time")
    rss_kb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/out/$name.time")
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
fsize() { stat -c %s "$1"; }

ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.3f", a / b }'; }
# report NAME FIELD: a "# FIELD" line of a build's report.
report() { awk -F'\t' -v f="# $2" '$1 == f {print $2}' "$work/out/$1.tsv"; }
# xdelta NAME OLD NEW: xdelta3 -9 -S djw -e of one file (no source when OLD is
# missing); sets xd_size and secs.
xdelta() {
    local source=()
    [[ -f "$2" ]] && source=(-s "$2")
    run "$1" xdelta3 -9 -S djw -f -e "${source[@]}" "$3" "$work/deltas/$1.xd3"
    xd_size=$(fsize "$work/deltas/$1.xd3")
}


threads=()
[[ -n "${THREADS:-}" ]] && threads=(--threads "$THREADS")
stub=()
[[ -f "$root/build/windows/src/ui/lhpatch-stub.exe" ]] &&
    stub=(--stub "$root/build/windows/src/ui/lhpatch-stub.exe")
build() {  # build NAME OLD NEW [BINARY [OPTION...]]
    local name=$1 old=$2 new=$3 binary=${4:-$lhpatch}
    shift $(($# < 4 ? $# : 4))
    run "$name" "$binary" build "$work/project/project.toml" --old "$old" --new "$new" \
        -o "$work/out/$name.exe" --report "$work/out/$name.tsv" "${stub[@]}" "${threads[@]}" "$@"
    payload=$(awk -F'\t' '/^# payload bytes/ {print $2}' "$work/out/$name.tsv")
}
mkdir -p "$work/same"
echo "readme" >"$work/same/readme.txt"
build baseline "$work/same" "$work/same" "$lhpatch" --allow-empty
base_payload=$payload

if [[ -z "${SKIP_TREES:-}" ]]; then
mkdir -p "$work/old/Data" "$work/new/Data" "$work/deltas" "$work/out"
exe_src=$root/build/windows/src/tool/lhpatch.exe
[[ -f "$exe_src" ]] || exe_src=$lhpatch

python3 - "$work" "$scale" "$exe_src" <<'PY'
import random, struct, sys
work, scale, exe_src = sys.argv[1], float(sys.argv[2]), sys.argv[3]
rnd = random.Random(2026)
en = ("the of and to a in that is was he for it with as his on be at by had not are but from "
      "or have an they which one you were her all she there would their we him been has when "
      "who will more no if out so said what up its about into than them can only other new "
      "some could time these two may then do first any my now such like our over man me even "
      "most made after also did many before must through back years where much your way well "
      "down should because each just those people how too little state good very make world "
      "still own see men work long get here between both life being under never day same "
      "another know while last might us great old year off come since against go came right "
      "used take three sword castle dragon village gold potion quest knight forest cave").split()
cz = ("a v se na je to že s z do o jsem jako ale za by po si jak tak pro který jeho když už "
      "byl jsou jen bylo mu tam který ještě před při od mezi být až než k co ten tento kde "
      "meč hrad drak vesnice zlato lektvar úkol rytíř les jeskyně čaroděj příběh náměstí "
      "říše šťastný žlutý kůň úžasný ďábel ťukat").split()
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

# texts.res
n = int(100000 * scale)
texts = [sentence(en, rnd.randrange(3, 14)) for _ in range(n)]
pic_old = picture(256, 256, 1)
pic_new = picture(256, 256, 2)
def resource(texts, pic):
    out, off = bytearray(b"RES1" + struct.pack("<I", len(texts))), 0
    for i, t in enumerate(texts):
        out += struct.pack("<IIII", i, off, len(t), 0x5445) + t
        off += len(t)
        if i == len(texts) // 2:
            out += pic
    return bytes(out)
new_texts = [sentence(cz, rnd.randrange(3, 14)) if rnd.random() < 0.6 else t for t in texts]
cut = len(new_texts) // 4
del new_texts[cut:cut + len(new_texts) // 400]
at = 3 * len(new_texts) // 4
new_texts[at:at] = [sentence(cz, 8) for _ in range(50)]
open(f"{work}/old/Data/texts.res", "wb").write(resource(texts, pic_old))
open(f"{work}/new/Data/texts.res", "wb").write(resource(new_texts, pic_new))

# art.pak: 48 bitmaps of 128 x 128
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

# Game.exe: 512 bytes of code inserted at 40 %; every aligned 32-bit value
# that points into the image behind that place moves by 512, as a relink
# moves it; 40 strings of 8 bytes patched in place.
old = open(exe_src, "rb").read()
open(f"{work}/old/Game.exe", "wb").write(old)
base, ins, shift = 0x400000, (len(old) * 2 // 5) & ~15, 512
new = bytearray(old[:ins] + bytes(rnd.randrange(256) for _ in range(shift)) + old[ins:])
for p in range(0, len(new) - 3, 4):
    v = struct.unpack_from("<I", new, p)[0]
    if base + ins <= v < base + len(old):
        struct.pack_into("<I", new, p, v + shift)
for _ in range(40):
    p = rnd.randrange(len(new) - 8)
    new[p:p + 8] = b"Ceska 01"
open(f"{work}/new/Game.exe", "wb").write(bytes(new))
PY

files=(Data/texts.res Data/art.pak Game.exe)
largest=0
for f in "${files[@]}"; do
    s=$(fsize "$work/old/$f")
    ((s > largest)) && largest=$s
    s=$(fsize "$work/new/$f")
    ((s > largest)) && largest=$s
done

# lhpatch: the whole tree, and each file alone (a tree of one file). The
# Windows build's stub where there is one, so that two lhpatch binaries
# write the same bytes.
build tree "$work/old" "$work/new"
tree_payload=$payload tree_secs=$secs tree_rss=$rss_kb
declare -A old_secs old_rss old_same
for i in "${!old_lhpatch[@]}"; do
    build "tree-old$i" "$work/old" "$work/new" "${old_lhpatch[$i]}"
    old_secs[$i]=$secs old_rss[$i]=$rss_kb
    cmp -s "$work/out/tree.exe" "$work/out/tree-old$i.exe" && old_same[$i]=yes || old_same[$i]=NO
done

declare -A lh xd bs xd_secs bs_secs xd_dec
xd_total=0 bs_total=0 xd_time=0 bs_time=0 xd_dec_time=0
for f in "${files[@]}"; do
    key=${f//\//_}
    mkdir -p "$work/one-$key/old/$(dirname "$f")" "$work/one-$key/new/$(dirname "$f")"
    cp "$work/old/$f" "$work/one-$key/old/$f"
    cp "$work/new/$f" "$work/one-$key/new/$f"
    build "one-$key" "$work/one-$key/old" "$work/one-$key/new"
    lh[$key]=$((payload - base_payload))
    run "xd-$key" xdelta3 -9 -S djw -f -e -s "$work/old/$f" "$work/new/$f" "$work/deltas/$key.xd3"
    xd[$key]=$(fsize "$work/deltas/$key.xd3") xd_secs[$key]=$secs
    xd_total=$((xd_total + xd[$key]))
    xd_time=$(awk -v a="$xd_time" -v b="$secs" 'BEGIN {print a + b}')
    run "bs-$key" bsdiff "$work/old/$f" "$work/new/$f" "$work/deltas/$key.bsdiff"
    bs[$key]=$(fsize "$work/deltas/$key.bsdiff") bs_secs[$key]=$secs
    bs_total=$((bs_total + bs[$key]))
    bs_time=$(awk -v a="$bs_time" -v b="$secs" 'BEGIN {print a + b}')
    run "xdd-$key" xdelta3 -d -f -s "$work/old/$f" "$work/deltas/$key.xd3" "$work/deltas/$key.out"
    cmp -s "$work/deltas/$key.out" "$work/new/$f" || { echo "xdelta3 round trip failed: $f" >&2; exit 1; }
    xd_dec_time=$(awk -v a="$xd_dec_time" -v b="$secs" 'BEGIN {print a + b}')
done

rm -rf "$work/applied"
cp -r "$work/old" "$work/applied"
run apply "$lhpatch" apply "$work/out/tree.exe" "$work/applied"
apply_secs=$secs
diff -r "$work/applied" "$work/new" >/dev/null || { echo "lhpatch apply gave another tree" >&2; exit 1; }

old_total=$(du -sb "$work/old" | cut -f1)
new_total=$(du -sb "$work/new" | cut -f1)
echo "trees: old $old_total bytes, new $new_total bytes; largest file $largest bytes"
echo "lhpatch payload: $tree_payload bytes; of it HEAD and its pictures about $base_payload"
echo "(a patch that changes nothing); patch alone $((tree_payload - base_payload))"
echo
printf '%-16s %12s %12s %12s %10s %10s\n' file lhpatch "xdelta3" bsdiff "lh/xd3" "lh/bsdiff"
for f in "${files[@]}"; do
    key=${f//\//_}
    printf '%-16s %12s %12s %12s %10s %10s\n' "$f" "${lh[$key]}" "${xd[$key]}" "${bs[$key]}" \
        "$(ratio "${lh[$key]}" "${xd[$key]}")" "$(ratio "${lh[$key]}" "${bs[$key]}")"
done
tree_only=$((tree_payload - base_payload))
printf '%-16s %12s %12s %12s %10s %10s\n' "whole tree" "$tree_only" "$xd_total" "$bs_total" \
    "$(ratio "$tree_only" "$xd_total")" "$(ratio "$tree_only" "$bs_total")"
echo
echo "build time: lhpatch build ${tree_secs} s, xdelta3 -9 -S djw ${xd_time} s, bsdiff ${bs_time} s;" \
    "lhpatch/xdelta3 $(ratio "$tree_secs" "$xd_time"), lhpatch/bsdiff $(ratio "$tree_secs" "$bs_time")"
tree_goal=$(awk -F'\t' '$1 == "# memory goal bytes" {print $2}' "$work/out/tree.tsv")
echo "peak memory: lhpatch build $tree_rss KiB, the goal (twice the largest changed old file" \
    "and 512 MiB) $((tree_goal / 1024)) KiB: $(ratio3 "$((tree_rss * 1024))" "$tree_goal") of it"
for f in "${files[@]}"; do
    key=${f//\//_}
    rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/out/xd-$key.time")
    rssb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/out/bs-$key.time")
    echo "  $f: xdelta3 $((rss / 1024)) MB ${xd_secs[$key]} s, bsdiff $((rssb / 1024)) MB ${bs_secs[$key]} s"
done
echo "apply: lhpatch apply ${apply_secs} s, xdelta3 -d ${xd_dec_time} s:" \
    "lhpatch/xdelta3 $(ratio "$apply_secs" "$xd_dec_time")"
for i in "${!old_lhpatch[@]}"; do
    echo "earlier lhpatch (${old_lhpatch[$i]}): build ${old_secs[$i]} s, ${old_rss[$i]} KiB;" \
        "this one/earlier: time $(ratio "$tree_secs" "${old_secs[$i]}"), memory" \
        "$(ratio "$tree_rss" "${old_rss[$i]}"); same installer: ${old_same[$i]}"
done

if ((many > 0)); then
    mkdir -p "$work/many/old" "$work/many/new"
    echo "the old tree" >"$work/many/old/readme.txt"
    python3 - "$work/many/new" "$many" <<'PY'
import random, sys
out_dir, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
words = (b"the of and to a in that is was he for it with as his on be at by had not are "
         b"but from sword castle dragon village gold potion quest knight forest cave").split()
pool = bytearray()
while len(pool) < 1 << 20:
    pool += b" ".join(rnd.choice(words) for _ in range(12)) + b".\n"
pool = bytes(pool)
for i in range(count):
    out = bytearray()
    while len(out) < 4 << 20:
        k = rnd.randrange(len(pool) - 4096)
        out += pool[k:k + rnd.randrange(256, 4096)]
        out += rnd.randbytes(rnd.randrange(16, 256))
    open(f"{out_dir}/file{i:02}.bin", "wb").write(bytes(out[:4 << 20]))
PY
    build many "$work/many/old" "$work/many/new"
    many_secs=$secs many_rss=$rss_kb many_payload=$payload
    many_xd=0 many_xd_secs=0
    for f in "$work/many/new"/*; do
        run "xd-many" xdelta3 -9 -S djw -f -e "$f" "$work/deltas/many.xd3"
        many_xd=$((many_xd + $(fsize "$work/deltas/many.xd3")))
        many_xd_secs=$(awk -v a="$many_xd_secs" -v b="$secs" 'BEGIN {print a + b}')
    done
    echo
    echo "$many new files of 4 MiB: lhpatch build $many_secs s, $many_rss KiB" \
        "(the goal $(report many "memory goal bytes") bytes:" \
        "$(ratio3 "$((many_rss * 1024))" "$(report many "memory goal bytes")") of it);" \
        "xdelta3 -9 -S djw -e ${many_xd_secs} s: lhpatch/xdelta3 time" \
        "$(ratio "$many_secs" "$many_xd_secs"), size $(ratio "$many_payload" "$many_xd")"
    for i in "${!old_lhpatch[@]}"; do
        build "many-old$i" "$work/many/old" "$work/many/new" "${old_lhpatch[$i]}"
        cmp -s "$work/out/many.exe" "$work/out/many-old$i.exe" && same=yes || same=NO
        echo "  earlier lhpatch (${old_lhpatch[$i]}): $secs s, $rss_kb KiB; same installer: $same"
    done
fi

fi  # SKIP_TREES

if [[ -n "${GAME_PAIR:-}" ]]; then
    gp=$GAME_PAIR
    build game "$gp/old" "$gp/new"
    game_payload=$((payload - base_payload)) game_secs=$secs
    game_peak=$(report game "peak memory bytes") game_goal=$(report game "memory goal bytes")
    declare -A cls_lh cls_xd cls_n
    gp_xd=0 gp_xd_time=0 gp_changed=0
    for c in $(cd "$gp/new" && ls); do
        rm -rf "$work/gp-$c"
        mkdir -p "$work/gp-$c/old" "$work/gp-$c/new"
        n=0 sum=0
        while IFS= read -r f; do
            rel=${f#"$gp/new/"}
            [[ -f "$gp/old/$rel" ]] && cmp -s "$f" "$gp/old/$rel" && continue
            n=$((n + 1))
            [[ -f "$gp/old/$rel" ]] && cp "$gp/old/$rel" "$work/gp-$c/old/"
            cp "$f" "$work/gp-$c/new/"
            xdelta xd-gp "$gp/old/$rel" "$f"
            sum=$((sum + xd_size))
            gp_xd_time=$(awk -v a="$gp_xd_time" -v b="$secs" 'BEGIN {print a + b}')
        done < <(find "$gp/new/$c" -type f | LC_ALL=C sort)
        ((n > 0)) || continue
        build "gp-$c" "$work/gp-$c/old" "$work/gp-$c/new"
        cls_lh[$c]=$((payload - base_payload)) cls_xd[$c]=$sum cls_n[$c]=$n
        gp_xd=$((gp_xd + sum)) gp_changed=$((gp_changed + n))
    done
    echo
    echo "game pair ($gp): $gp_changed changed files"
    printf '%-10s %6s %12s %12s %8s\n' class files lhpatch xdelta3 "lh/xd3"
    for c in "${!cls_lh[@]}"; do
        printf '%-10s %6s %12s %12s %8s\n' "$c" "${cls_n[$c]}" "${cls_lh[$c]}" "${cls_xd[$c]}" \
            "$(ratio3 "${cls_lh[$c]}" "${cls_xd[$c]}")"
    done | sort
    printf '%-10s %6s %12s %12s %8s\n' "pair" "$gp_changed" "$game_payload" "$gp_xd" \
        "$(ratio3 "$game_payload" "$gp_xd")"
    echo "build: lhpatch ${game_secs} s, xdelta3 -9 -S djw -e ${gp_xd_time} s summed:" \
        "$(ratio "$game_secs" "$gp_xd_time"); peak memory $game_peak bytes," \
        "goal $game_goal: $(ratio3 "$game_peak" "$game_goal") of it"
    for i in "${!old_lhpatch[@]}"; do
        build "game-old$i" "$gp/old" "$gp/new" "${old_lhpatch[$i]}"
        cmp -s "$work/out/game.exe" "$work/out/game-old$i.exe" && same=yes || same=NO
        echo "  earlier lhpatch (${old_lhpatch[$i]}): $secs s," \
            "$(ratio "$secs" "$gp_xd_time") of xdelta3's; same installer: $same"
    done

    rm -rf "$work/empty"
    mkdir -p "$work/empty"
    # WHOLE_RUNS=N: the whole tree built N times, each run lhpatch, then each
    # LHPATCH_OLD binary, then jlha, so that the machine's load falls on all
    # of them; medians.
    whole_runs=${WHOLE_RUNS:-1}
    whole_times=() jlha_times=()
    declare -A whole_old_times=()
    for ((r = 0; r < whole_runs; r++)); do
        build whole "$work/empty" "$gp/new"
        whole_times+=("$secs")
        whole_payload=$payload
        for i in "${!old_lhpatch[@]}"; do
            build "whole-old$i" "$work/empty" "$gp/new" "${old_lhpatch[$i]}"
            whole_old_times[$i]="${whole_old_times[$i]:-} $secs"
        done
        rm -f "$work/out/whole.lzh"
        cd "$gp/new"
        run jlha jlha ao5 "$work/out/whole.lzh" .
        cd "$root"
        jlha_times+=("$secs")
        echo "whole tree, run $((r + 1)): lhpatch ${whole_times[-1]} s, jlha ao5 $secs s;" \
            "load $(cut -d' ' -f1-3 /proc/loadavg)"
    done
    median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
    whole_secs=$(median "${whole_times[@]}") jlha_secs=$(median "${jlha_times[@]}")
    whole_peak=$(report whole "peak memory bytes") whole_goal=$(report whole "memory goal bytes")
    echo "whole new tree as one installer (empty old tree, $(du -sb "$gp/new" | cut -f1) bytes," \
        "medians of $whole_runs): lhpatch build ${whole_secs} s, payload $whole_payload;" \
        "jlha ao5 ${jlha_secs} s, $(fsize "$work/out/whole.lzh") bytes:" \
        "time $(ratio "$whole_secs" "$jlha_secs")," \
        "size $(ratio3 "$whole_payload" "$(fsize "$work/out/whole.lzh")");" \
        "peak $whole_peak bytes, goal $whole_goal"
    for i in "${!old_lhpatch[@]}"; do
        # shellcheck disable=SC2086
        old_secs_med=$(median ${whole_old_times[$i]})
        cmp -s "$work/out/whole.exe" "$work/out/whole-old$i.exe" && same=yes || same=NO
        echo "  earlier lhpatch (${old_lhpatch[$i]}): ${old_secs_med} s," \
            "time $(ratio "$old_secs_med" "$jlha_secs") of jlha's; same installer: $same"
    done
fi

if [[ -n "${BIG_PAIR:-}" ]]; then
    bp=$BIG_PAIR
    big_file=$(cd "$bp/new" && find . -type f | head -1)
    build big "$bp/old" "$bp/new"
    big_secs=$secs big_payload=$((payload - base_payload))
    big_peak=$(report big "peak memory bytes") big_goal=$(report big "memory goal bytes")
    xdelta xd-big "$bp/old/$big_file" "$bp/new/$big_file"
    big_xd_rss=$rss_kb
    echo
    echo "big pair ($bp, $(fsize "$bp/old/$big_file") bytes old):" \
        "lhpatch build ${big_secs} s, peak $big_peak bytes (goal $big_goal:" \
        "$(ratio3 "$big_peak" "$big_goal")), patch $big_payload bytes;" \
        "xdelta3 -9 -S djw -e ${secs} s, $((big_xd_rss * 1024)) bytes, $xd_size bytes:" \
        "time $(ratio "$big_secs" "$secs"), size $(ratio3 "$big_payload" "$xd_size")"
    if [[ -n "${BIG_OLD:-}" ]]; then
        build big-old "$bp/old" "$bp/new" "$BIG_OLD"
        echo "  earlier lhpatch ($BIG_OLD): ${secs} s, $((rss_kb * 1024)) bytes peak," \
            "patch $((payload - base_payload)) bytes; same installer:" \
            "$(cmp -s "$work/out/big.exe" "$work/out/big-old.exe" && echo yes || echo no)"
    fi
fi
