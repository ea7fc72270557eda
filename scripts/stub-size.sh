#!/usr/bin/env bash
# What takes the space in the installer stub: relinks it with a linker map and
# sums the map by section, by library and by object file.
# Usage: scripts/stub-size.sh [BUILD_DIR [OBJECTS]]   (default build/windows, 40)
#
# Sizes are those of the linked sections before the file is laid out (the file
# rounds each section up to 512 bytes and adds the headers). GNU ld writes a
# long input section name on a line of its own with its address and size on
# the next; both forms are read. With link-time optimisation (the stub build's
# default) the project's own code is one LTO unit; a stub build configured with
# -DLHPATCH_STUB_LTO=OFF shows it object by object.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
top=${2:-40}
ui=$build/stub-win32/src/ui
[[ -f $ui/CMakeFiles/lhpatch-stub.dir/link.txt ]] || ui=$build/src/ui
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The stub's own link command, with a map and without stripping.
link=$(tail -n 1 "$ui/CMakeFiles/lhpatch-stub.dir/link.txt" |
    sed "s| -s | |; s|-o lhpatch-stub.exe|-o $tmp/stub.exe -Wl,-Map,$tmp/stub.map|")
(cd "$ui" && eval "$link")
i686-w64-mingw32-strip -o "$tmp/stripped.exe" "$tmp/stub.exe"
echo "relinked stub: $(stat -c %s "$tmp/stripped.exe") bytes stripped"
python3 - "$tmp/stub.map" "$top" <<'PY'
import collections
import re
import sys

lines = open(sys.argv[1]).read().split("\n")
top = int(sys.argv[2])
lines = lines[next(i for i, l in enumerate(lines) if l.startswith("Linker script and memory map")):]
one_line = re.compile(r"^ (\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
second_line = re.compile(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
sizes = collections.defaultdict(int)  # (output section, input file) -> bytes
section = None
wrapped = False
for line in lines:
    m = re.match(r"^(\.\S+)", line)
    if m:
        section, wrapped = m.group(1), False
        continue
    m = one_line.match(line)
    if m:
        sizes[(section, m.group(3))] += int(m.group(2), 16)
        wrapped = False
        continue
    if re.match(r"^ \S+$", line):
        wrapped = True  # a long name; its address and size follow
        continue
    if wrapped:
        m = second_line.match(line)
        if m:
            sizes[(section, m.group(2))] += int(m.group(1), 16)
        wrapped = False


def short(path):
    if ".ltrans" in path:
        return "the project's code (one LTO unit)"
    m = re.search(r"([^/]+\.a)\(([^)]+)\)", path)
    return f"{m.group(1)}:{m.group(2)}" if m else path.split("/")[-1]


def library(path):
    if path.endswith(".rc.res)"):
        return "resources (icon, manifest, version)"
    if "objects.a" in path:
        return "stub's own objects"
    if ".ltrans" in path:
        return "the project's code (one LTO unit)"
    if "liblhcore" in path:
        return "lhcore"
    if path == "dll stuff":
        return "base relocations"
    return short(path).split(":")[0]


by_section, by_library, by_object = (collections.defaultdict(int) for _ in range(3))
object_sections = collections.defaultdict(dict)
for (sec, path), size in sizes.items():
    if sec is None or sec.startswith(".debug") or sec == ".bss" or size == 0:
        continue
    by_section[sec] += size
    by_library[library(path)] += size
    by_object[short(path)] += size
    object_sections[short(path)][sec] = object_sections[short(path)].get(sec, 0) + size
print("by section (bytes):")
for name, size in sorted(by_section.items(), key=lambda x: -x[1]):
    print(f"  {name:12} {size:8}")
print("by library:")
for name, size in sorted(by_library.items(), key=lambda x: -x[1]):
    print(f"  {name:32} {size:8}")
print(f"the {top} largest objects:")
for name, size in sorted(by_object.items(), key=lambda x: -x[1])[:top]:
    parts = " ".join(f"{s}={n}" for s, n in sorted(object_sections[name].items(), key=lambda x: -x[1]))
    print(f"  {size:7} {name:48} {parts}")
PY
