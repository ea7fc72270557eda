#!/usr/bin/env bash
# Start-up time, Install time and peak memory of installers against the size
# of their payload, under Wine on a virtual display, for two stubs side by
# side; and lhpatch apply's time and peak memory natively on the same files.
# Not a test: figures for docs/benchmarks.md ("Payload size and memory").
# Usage: scripts/bench-payload-size.sh OLD_STUB OLD_LHPATCH [SIZES [RUNS]]
#   OLD_STUB     the stub to compare with (an older build's lhpatch-stub.exe)
#   OLD_LHPATCH  that build's native lhpatch
#   SIZES        container sizes in MiB (default "10 200 1536")
#   RUNS         start-ups of each installer (default 3); medians are printed
# The new stub and lhpatch are build/windows's and build/native's. Each
# installer's payload is a HEAD and a DATA stream that makes one file of the
# size (bench/make_big_installer, LH5 fast level); the old and the new
# installer carry the same payload. For each start-up the UI driver times the
# main window and reads the peak working set; one Install per installer times
# the whole run (click of OK to the success box) and reads the peak again.
set -euo pipefail
if [[ -z "${LH_BENCH_IN_XVFB:-}" ]]; then
    LH_BENCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
old_stub=$(realpath "$1")
old_tool=$(realpath "$2")
sizes=${3:-10 200 1536}
runs=${4:-3}
new_stub=$root/build/windows/src/ui/lhpatch-stub.exe
new_tool=$root/build/native/src/tool/lhpatch
maker=$root/build/native/bench/make_big_installer
driver=$root/build/windows/tests/e2e/ui_driver.exe
e2e_payload=$root/build/windows/tests/e2e/e2e_payload.exe
work=$root/build/bench-size
mkdir -p "$work"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefix=$(mktemp -d /tmp/lhpatch-bench.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX
WINEPREFIX=$(bash "$root/scripts/wine-prefix.sh" "$prefix")
game=$WINEPREFIX/drive_c/Game
T_CORRUPT='Soubor je poškozen.'
T_DONE='Úprava na českou verzi byla úspěšně provedena.'

(cd "$work" && wine "$e2e_payload" "$(winpath "$new_stub")" TINY.EXE ask 'C:\Game') >/dev/null

# startup TAG EXE: one start-up; the window's time and the peak, or the
# corrupt-file box the installer shows instead.
startup() {
    printf 'start\t%s\ntimewindow\tTest installer\nmemory\nclick\t&Konec\nexit\t0\n' \
        "$(winpath "$2")" >"$work/script.txt"
    wine "$driver" "$(winpath "$work/script.txt")" 2>&1 | tr -d '\r' >>"$work/$1.txt" || true
}
# install TAG EXE: one whole run of the patch into an empty game directory.
install() {
    rm -rf "$game"
    mkdir -p "$game"
    printf 'start\t%s\nwindow\tTest installer\nclick\t&Instalovat\nwindow\t\nclick\t&Ok\n' \
        "$(winpath "$2")" >"$work/script.txt"
    printf 'timebox\t1800000\nmemory\nbox\tInformation\t%s\nexit\t0\n' "$T_DONE" \
        >>"$work/script.txt"
    wine "$driver" "$(winpath "$work/script.txt")" 2>&1 | tr -d '\r' >"$work/$1-install.txt" ||
        true
    rm -rf "$game"
}
# probe TAG EXE: what an installer that shows no main window shows instead.
probe() {
    printf 'start\t%s\nbox\t*\t*\nexit\t1\n' "$(winpath "$2")" >"$work/script.txt"
    wine "$driver" "$(winpath "$work/script.txt")" 2>&1 | tr -d '\r' >"$work/$1-probe.txt" || true
}
mib() { awk "BEGIN {printf \"%.1f\", $1 / 1048576}"; }
report() {
    local f=$work/$1.txt shown ws
    if ! grep -q '^shown-ms' "$f"; then
        probe "$1" "$work/${1^^}.EXE"
        printf '%-14s no main window: %s\n' "$1" \
            "$(grep -h -m1 -o 'box: .*\|exit code.*\|FAIL.*' "$work/$1-probe.txt" || echo '?')"
        return
    fi
    shown=$(awk '/^shown-ms/ {print $2}' "$f" | median)
    ws=$(awk '/^peak-working-set/ {print $2}' "$f" | median)
    printf '%-14s main window after %7s ms, peak working set %7s MiB' "$1" "$shown" "$(mib "$ws")"
    f=$work/$1-install.txt
    if grep -q '^box-ms' "$f"; then
        printf '; Install %7.1f s, peak working set %7s MiB\n' \
            "$(awk '/^box-ms/ {print $2 / 1000}' "$f")" \
            "$(mib "$(awk '/^peak-working-set/ {print $2}' "$f")")"
    else
        printf '; Install: %s\n' "$(grep -m1 -o 'box: .*\|no message box.*' "$f" || echo '?')"
    fi
}
# apply TAG TOOL EXE: lhpatch apply natively, its time and maximum resident set.
apply() {
    local dir=$work/game-$1
    rm -rf "$dir"
    mkdir -p "$dir"
    /usr/bin/time -f '%e %M' -o "$work/$1-apply.txt" "$2" apply "$3" "$dir" >/dev/null 2>&1 ||
        echo "failed" >>"$work/$1-apply.txt"
    rm -rf "$dir"
    printf '%-14s lhpatch apply %s\n' "$1" "$(awk 'NR==1 {printf "%.1f s, max resident %.1f MiB", $1, $2 / 1024} /failed/ {print " (failed)"}' "$work/$1-apply.txt")"
}

for size in $sizes; do
    "$maker" "$new_stub" "$work/TINY.EXE" "$size" "$work/NEW$size.EXE" >/dev/null
    stub_size=$(stat -c %s "$new_stub")
    { cat "$old_stub"; tail -c +$((stub_size + 1)) "$work/NEW$size.EXE"; } >"$work/OLD$size.EXE"
    echo "$size MiB container: installer $(stat -c %s "$work/NEW$size.EXE") bytes"
    for tag in old new; do : >"$work/$tag$size.txt"; done
    for ((i = 0; i < runs; ++i)); do
        startup "old$size" "$work/OLD$size.EXE"
        startup "new$size" "$work/NEW$size.EXE"
    done
    install "old$size" "$work/OLD$size.EXE"
    install "new$size" "$work/NEW$size.EXE"
    report "old$size"
    report "new$size"
    apply "old$size" "$old_tool" "$work/OLD$size.EXE"
    apply "new$size" "$new_tool" "$work/NEW$size.EXE"
    rm -f "$work/OLD$size.EXE" "$work/NEW$size.EXE"
done
