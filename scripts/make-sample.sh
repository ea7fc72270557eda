#!/usr/bin/env bash
# Makes a sample installer: a PE executable with a stored payload behind its
# last section, holding the streams HEAD, CRC and DATA from demo/sample/.
#
# Usage: scripts/make-sample.sh [OUTPUT [BASE.exe]]
#   OUTPUT   where the installer goes (default: build/sample/sample-installer.exe)
#   BASE     the executable to carry the payload (default: the Windows
#            lhpatch.exe in build/windows if it is built, else a minimal PE
#            image written here, which has headers and one section but runs
#            nothing; "minimal" asks for that image in any case)
# Whatever lies behind the base's last section is dropped first, so the
# payload starts exactly where the installer looks for it.
# Needs bash, od, head and stat only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/sample/sample-installer.exe}
base=${2:-}
if [[ $# -lt 2 && -f "$root/build/windows/src/tool/lhpatch.exe" ]]; then
    base=$root/build/windows/src/tool/lhpatch.exe
fi
[[ "$base" == minimal ]] && base=""
sample=$root/demo/sample

# Little-endian integers as raw bytes.
u8() { printf "\\x$(printf %02x $(($1 & 255)))"; }
u16() { u8 "$1"; u8 $(($1 >> 8)); }
u32() { u16 $(($1 & 65535)); u16 $((($1 >> 16) & 65535)); }
zeros() { head -c "$1" /dev/zero; }
# An unsigned field of a file: read_u FILE OFFSET BYTES
read_u() { od -An -tu"$3" -j "$2" -N "$3" "$1" | tr -d ' \n'; }

# One section (.text, 512 bytes holding a ret) behind a 512-byte header
# block; PE header at 0x40, PE32 optional header of 224 bytes.
minimal_pe() {
    printf 'MZ'; zeros 58; u32 64                                   # DOS header, e_lfanew
    printf 'PE\0\0'; u16 0x14C; u16 1; u32 0; u32 0; u32 0; u16 224; u16 0x102
    u16 0x10B; u8 1; u8 0; u32 512; u32 0; u32 0                     # magic, linker, sizes
    u32 0x1000; u32 0x1000; u32 0x1000; u32 0x400000                 # entry, bases
    u32 0x1000; u32 512; u16 4; u16 0; u16 0; u16 0; u16 4; u16 0    # alignment, versions
    u32 0; u32 0x2000; u32 512; u32 0; u16 3; u16 0                  # image, headers, console
    u32 0x100000; u32 0x1000; u32 0x100000; u32 0x1000; u32 0; u32 16
    zeros 128                                                        # 16 data directories
    printf '.text\0\0\0'; u32 1; u32 0x1000; u32 512; u32 512; zeros 12; u32 0x60000020
    zeros $((512 - 64 - 24 - 224 - 40))
    printf '\xc3'; zeros 511
}

entry() {  # entry NAME FILE
    local size
    size=$(stat -c %s "$2")
    u16 ${#1}; printf '%s' "$1"; u32 "$size"; cat "$2"
}

mkdir -p "$(dirname "$out")"
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
    if [[ -n "$base" ]]; then
        pe=$(read_u "$base" 60 4)
        sections=$(read_u "$base" $((pe + 6)) 2)
        optional=$(read_u "$base" $((pe + 20)) 2)
        last=$((pe + 24 + optional + (sections - 1) * 40))
        end=$(($(read_u "$base" $((last + 16)) 4) + $(read_u "$base" $((last + 20)) 4)))
        head -c "$end" "$base"
    else
        minimal_pe
    fi
    u8 0                                                             # flag: stored
    printf '\x01\x02\x03\x04\x05\x06\x07\x08'; u32 3                 # signature, count
    entry HEAD "$sample/HEAD"
    entry CRC "$sample/CRC"
    entry DATA "$sample/DATA"
} >"$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "$out"
