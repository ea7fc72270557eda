#!/usr/bin/env bash
# The native lhpatch and the Windows lhpatch.exe (under Wine) must write the
# same installer, byte for byte, from the same project and trees: the builder
# and the encoder decide everything in integers, with no dependence on the
# host, and the pictures lhpatch init's project has drawn come out the same
# (lhpatch preview too). The trees hold a few MiB of program code, text and
# pictures, enough for several parse jobs, block cuts and rebuilt files.
# Usage: tests/same_installer.sh WINDOWS_BUILD_DIR NATIVE_LHPATCH
# Exits 77 (skipped) when the native lhpatch has not been built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: same_installer.sh WINDOWS_BUILD_DIR NATIVE_LHPATCH}" && pwd)
native=${2:?usage: same_installer.sh WINDOWS_BUILD_DIR NATIVE_LHPATCH}
if [[ ! -x $native ]]; then
    echo "skipped: no native lhpatch at $native"
    exit 77
fi
exe=$build/src/tool/lhpatch.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# lhpatch.exe draws with the host's DejaVu fonts (fonts-dejavu-core).
export LHPATCH_FONTS='Z:\usr\share\fonts\truetype\dejavu'

# Old and new trees made from files of the build and the repository: the new
# program is the old one with a block cut out and another inserted, the text
# is rewritten in part, one file is new.
mkdir -p "$work/old/Data" "$work/new/Data"
cp "$exe" "$work/old/Game.exe"
{
    head -c 300000 "$exe"
    head -c 40000 "$build/src/ui/lhpatch-stub.exe"
    tail -c +400001 "$exe"
} >"$work/new/Game.exe"
cat "$root"/docs/*.md >"$work/old/Data/texts.txt"
sed 's/the/ten/g; s/and/a/g' "$work/old/Data/texts.txt" >"$work/new/Data/texts.txt"
cp "$root/src/ui/lhpatch.ico" "$work/old/Data/icon.ico"
cp "$root/src/ui/lhpatch.ico" "$work/new/Data/icon.ico"
head -c 100000 "$build/src/ui/lhpatch-stub.exe" >>"$work/new/Data/extra.bin"

"$native" init "$work/proj" >/dev/null
"$native" build "$work/proj/project.toml" --old "$work/old" --new "$work/new" \
    -o "$work/native.exe" >/dev/null
wine "$exe" build "$(winpath "$work/proj/project.toml")" --old "$(winpath "$work/old")" \
    --new "$(winpath "$work/new")" -o "$(winpath "$work/windows.exe")" >/dev/null
if ! cmp "$work/native.exe" "$work/windows.exe"; then
    echo "FAIL: lhpatch and lhpatch.exe wrote different installers" \
        "($(stat -c %s "$work/native.exe") and $(stat -c %s "$work/windows.exe") bytes)"
    exit 1
fi
"$native" preview "$work/proj/project.toml" -o "$work/native.png" --lit install >/dev/null
wine "$exe" preview "$(winpath "$work/proj/project.toml")" -o "$(winpath "$work/windows.png")" \
    --lit install >/dev/null
if ! cmp "$work/native.png" "$work/windows.png"; then
    echo "FAIL: lhpatch and lhpatch.exe drew different previews"
    exit 1
fi
echo "same installer: $(stat -c %s "$work/native.exe") bytes; same preview"
