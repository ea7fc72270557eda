#!/usr/bin/env bash
# Payload of one installer for three game versions against three installers
# of one version each: builds a synthetic game in three versions from files
# of the system (texts and programs) and a localised new tree, then prints
# each payload's size. Usage: bench/versions-payload.sh LHPATCH [WORKDIR]
set -euo pipefail
lhpatch=$1
work=${2:-$(mktemp -d)}
rm -rf "$work" && mkdir -p "$work"
cd "$work"
"$lhpatch" init proj >/dev/null
for v in v10 v11 digital new; do mkdir -p "$v/Data" "$v/Texts"; done
# Texts: the licences, the same in every old version.
for f in /usr/share/common-licenses/*; do
    [[ -f $f ]] || continue
    for v in v10 v11 digital; do cp "$f" "$v/Texts/$(basename "$f").txt"; done
    # The localisation rewrites every text.
    sed 's/the/ten/g; s/and/a/g; s/of/z/g' "$f" >"new/Texts/$(basename "$f").txt"
done
# The program: 1.0 one binary, 1.1 and digital another, the new tree 1.1's.
cp /usr/bin/gzip v10/game.exe
for v in v11 digital new; do cp /usr/bin/bzip2 "$v/game.exe"; done
# A data file the patch rebuilds: 1.1 changed a part of it.
head -c 3000000 /usr/bin/shellcheck >v10/Data/world.dat
head -c 3000000 /usr/bin/shellcheck >v11/Data/world.dat
dd if=/dev/urandom bs=1000 count=200 2>/dev/null | head -c 200000 >/tmp/lh-bench-chunk
dd if=/tmp/lh-bench-chunk of=v11/Data/world.dat bs=1 seek=1000000 conv=notrunc 2>/dev/null
cp v11/Data/world.dat digital/Data/world.dat
cp v11/Data/world.dat new/Data/world.dat
printf 'CZ strings %.0s' $(seq 1 20000) | dd of=new/Data/world.dat bs=1 seek=2000000 conv=notrunc 2>/dev/null
# The store release has a launcher file of its own.
cp /usr/bin/cmp digital/launcher.exe
cp /usr/bin/cmp new/launcher.exe
one() { "$lhpatch" build proj/project.toml "$@" --new new -o out.exe --report out.tsv >/dev/null; }
payload() { awk -F'\t' '$1 == "# payload bytes" { print $2 }' out.tsv; }
head_bytes() { awk -F'\t' '$1 == "# HEAD bytes" { print $2 }' out.tsv; }
one --old v10 --old v11 --old digital
all=$(payload)
grep '^# version' out.tsv
sum=0
for v in v10 v11 digital; do
    one --old "$v" --allow-empty
    p=$(payload)
    echo "separate $v: payload $p"
    sum=$((sum + p))
done
# The HEAD compressed on its own: a build whose trees do not differ.
"$lhpatch" build proj/project.toml --old new --new new --allow-empty -o out.exe --report out.tsv \
    >/dev/null
headPacked=$(payload)
echo "one installer of 3 versions: payload $all"
echo "3 separate installers: payload $sum; less 2 x the HEAD-only payload ($headPacked): $((sum - 2 * headPacked))"
