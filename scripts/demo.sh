#!/usr/bin/env bash
# The demo: installs what is missing, builds everything, makes the Czech patch
# of the bundled demo game (demo/game-old -> demo/game-new, project
# demo/project.toml) as build/demo/cestina-demo.exe, draws its window with
# lhpatch preview, and runs it under Wine on a fresh copy of the old game:
#   - without $DISPLAY on a virtual display, played by the end-to-end UI driver
#     (it waits for the window to paint, checks it against the preview pixel for
#     pixel, types the game directory, clicks Ok, reads the result box, takes
#     screenshots);
#   - with $DISPLAY in a window of its own, where you click.
# Then it shows the result box, lhpatch verify of the patched copy and a
# comparison with the new tree.
# Usage: scripts/demo.sh      (from anywhere; LH_DEMO_HEADLESS=1 forces the
#                              virtual display even when $DISPLAY is set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [[ -z "${LH_DEMO_STAGE:-}" ]]; then
    bash scripts/install-deps.sh
    if [[ -z "${DISPLAY:-}" || -n "${LH_DEMO_HEADLESS:-}" ]]; then
        LH_DEMO_STAGE=virtual exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$root/scripts/demo.sh" "$@"
    fi
    export LH_DEMO_STAGE=visible
fi

jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
section() { printf '\n== %s\n' "$*"; }

section "building (native and windows presets)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "built build/native and build/windows"

lhpatch=$root/build/native/src/tool/lhpatch
stub=$root/build/windows/src/ui/lhpatch-stub.exe
driver=$root/build/windows/tests/e2e/ui_driver.exe
out=$root/build/demo
exe=$out/cestina-demo.exe
rm -rf "$out/shots" "$out/driver.log" "$out/report.tsv"
mkdir -p "$out/shots"

section "lhpatch build demo/project.toml --old demo/game-old --new demo/game-new"
stub_option=()
"$lhpatch" --version | grep -q "embedded installer stub: [0-9]" || stub_option=(--stub "$stub")
"$lhpatch" build demo/project.toml --old demo/game-old --new demo/game-new -o "$exe" \
    --report "$out/report.tsv" "${stub_option[@]}"
column -t -s $'\t' "$out/report.tsv" 2>/dev/null || cat "$out/report.tsv"

section "lhpatch inspect build/demo/cestina-demo.exe"
"$lhpatch" inspect "$exe"

section "lhpatch preview demo/project.toml (the window before any Wine)"
"$lhpatch" preview demo/project.toml -o "$out/shots/0-preview.png"
"$lhpatch" preview demo/project.toml -o "$out/shots/0-preview-install-lit.png" --lit install

# A private Wine prefix with the old game where the installer offers it.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine in the Czech locale: the ANSI code page 1250 of a Czech Windows.
czech() { LC_ALL=cs_CZ.UTF-8 LANG=cs_CZ.UTF-8 "$@"; }
section "a fresh Wine prefix with the old game in C:\\Hry\\Majak"
export WINEPREFIX
WINEPREFIX=$(czech bash scripts/wine-prefix.sh "$out/wine-prefix")
game=$WINEPREFIX/drive_c/Hry/Majak
mkdir -p "$(dirname "$game")"
cp -r demo/game-old "$game"
echo "$game"

section "lhpatch verify (before)"
"$lhpatch" verify "$exe" "$game" || true

box=""
if [[ "$LH_DEMO_STAGE" == virtual ]]; then
    section "the installer under Wine, played by the UI driver"
    script=$out/driver-script.txt
    winpath() { printf 'Z:%s' "${1//\//\\}"; }
    {
        printf 'start\t%s\n' "$(winpath "$exe")"
        printf 'window\tČeština pro Maják\n'
        # The first screenshot once the window has painted: its client area
        # is then the preview's, pixel for pixel.
        printf 'painted\n'
        printf 'shot\t1-main-window\n'
        printf 'compare\t%s\n' "$(winpath "$out/shots/0-preview.png")"
        # The pointer over Install lights its picture; then click it.
        printf 'move\t92\t265\n'
        printf 'compare\t%s\n' "$(winpath "$out/shots/0-preview-install-lit.png")"
        printf 'shot\t2-install-lit\n'
        printf 'lclick\t92\t265\n'
        printf 'window\t\n'
        printf 'text\tEdit\t0\tC:\\Hry\\Majak\n'
        printf 'settext\tEdit\t0\tC:\\Hry\\Majak\n'
        printf 'shot\t3-game-directory\n'
        printf 'click\t&Ok\n'
        printf 'box\t*\t*\t4-result\n'
        printf 'exit\t0\n'
    } >"$script"
    if ! czech wine "$driver" "$(winpath "$script")" "$(winpath "$out/shots")" >"$out/driver.log" 2>&1; then
        cat "$out/driver.log"
        echo "demo: the UI driver failed (screenshots in $out/shots)" >&2
        exit 1
    fi
    box=$(sed -n 's/^box: //p' "$out/driver.log" | tr -d '\r')
    echo "the result box: $box"
else
    section "the installer under Wine, in a window: your turn"
    # Let the window manager frame the installer's windows like any other.
    czech wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d Y /f >/dev/null 2>&1
    cat <<'TXT'
The installer's window opens now. To patch the demo game:
  1. click Instalovat (the left button; it lights up under the pointer);
  2. the window that follows offers C:\Hry\Majak, the demo game: click Ok;
  3. read the result and close the message box with OK.
(Konec ends the installer without patching.)
TXT
    czech wine "$exe" || true
fi
czech wineserver -w 2>/dev/null || true

section "lhpatch verify (after)"
set +e
"$lhpatch" verify "$exe" "$game"
verdict=$?
set -e
echo "(exit code $verdict)"

section "the patched copy against demo/game-new"
if diff -r "$game" demo/game-new >/dev/null; then
    files=$(find demo/game-new -type f | wc -l)
    echo "byte for byte equal: $files files, no file more or less"
    equal=1
else
    diff -r --brief "$game" demo/game-new || true
    echo "the copy is not the new game (was the installer closed before it patched?)"
    equal=0
fi

section "results"
[[ -n "$box" ]] && echo "result box:   $box"
echo "installer:    $exe  (try it on Windows too)"
echo "patched copy: $game"
if [[ "$LH_DEMO_STAGE" == virtual ]]; then
    echo "screenshots:  $(ls "$out"/shots/*.bmp | tr '\n' ' ')"
    echo "previews:     $(ls "$out"/shots/*.png | tr '\n' ' ')"
fi
((equal))
