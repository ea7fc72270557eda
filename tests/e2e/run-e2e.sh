#!/usr/bin/env bash
# End-to-end runs of the installer under Wine on a virtual X display.
# Usage: tests/e2e/run-e2e.sh BUILD_DIR        (the Windows build)
#
# Each locale run gets its own Wine prefix: Czech (ANSI code page 1250) and
# English (1252), so the fixed Czech texts are checked in both. Screenshots
# and driver logs land in BUILD_DIR/../e2e-artifacts/<locale>/<case>/.
# LH_E2E_CASES, a regular expression, runs only the cases whose names match.
set -euo pipefail
# One virtual X server for the whole run.
if [[ -z "${LH_E2E_IN_XVFB:-}" ]]; then
    LH_E2E_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run-e2e.sh BUILD_DIR}" && pwd)
artifacts=$(dirname "$build")/e2e-artifacts
stub=$build/src/ui/lhpatch-stub.exe
driver=$build/tests/e2e/ui_driver.exe
maker=$build/tests/e2e/e2e_payload.exe
tool=$build/src/tool/lhpatch.exe

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# lhpatch.exe draws with the host's DejaVu fonts (fonts-dejavu-core).
export LHPATCH_FONTS='Z:\usr\share\fonts\truetype\dejavu'
passed=0
failed=0

# Writes one driver command: the arguments joined by tabs.
cmd() {
    local IFS=$'\t'
    printf '%s\n' "$*" >>"$script"
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Czech texts as the driver compares them (UTF-8 here, UTF-16 there).
T_CORRUPT='Soubor je poškozen.'
T_NOT_INSTALLED='Hra není správně nainstalována.'
T_PROGRESS='Průběh úpravy'
T_CHOOSER='Výběr adresáře'
T_REFUSED='Tato verze hry není podporována.'
T_DONE='Úprava na českou verzi byla úspěšně provedena.'
T_INSTALL_ERROR='Při instalaci došlo k chybě. Doporučujeme hru přeinstalovat.'
T_INSTALL_RESTORED='Při instalaci došlo k chybě. Hra zůstala v původním stavu.'
# The message for a game file another program holds.
in_use() { printf 'Soubor %s používá jiný program. Ukončete ho (například hru) a zkuste to znovu.' "$1"; }
MAIN=204080 INFO=20C020 INST=E02020 KONEC=E0E020

# begin_case NAME SCENARIO [LOCATION [PATCH]]: starts a case; its driver
# commands follow, a function before_run may work on the installer before the
# driver starts, and a function after_case may check the disk afterwards.
# SCENARIO "prebuilt": the case writes SETUP.EXE itself.
begin_case() {
    name=$1 scenario=$2 location=${3:-} patch=${4:-}
    unset -f after_case before_run
    work=$artifacts/$locale/$name
    skip=0
    if [[ -n "${LH_E2E_CASES:-}" && ! $name =~ $LH_E2E_CASES ]]; then
        skip=1 script=/dev/null
        return
    fi
    rm -rf "$work"
    mkdir -p "$work"
    script=$work/script.txt
    : >"$script"
}

end_case() {
    ((!skip)) || return 0
    if [[ $scenario != prebuilt ]]; then
        (cd "$work" && wine "$maker" "$(winpath "$stub")" SETUP.EXE "$scenario" "$location" "$patch") >/dev/null
    fi
    disk_ok=1
    if { ! declare -F before_run >/dev/null || before_run >"$work/before.log" 2>&1; } &&
        wine "$driver" "$(winpath "$script")" "$(winpath "$work")" >"$work/driver.log" 2>&1 &&
        { ! declare -F after_case >/dev/null || after_case >>"$work/driver.log" 2>&1; } &&
        ((disk_ok)); then
        echo "PASS $locale/$name"
        passed=$((passed + 1))
    else
        echo "FAIL $locale/$name"
        [[ -f $work/before.log ]] && sed 's/^/    /' "$work/before.log"
        [[ -f $work/driver.log ]] && sed 's/^/    /' "$work/driver.log"
        failed=$((failed + 1))
    fi
}

reg() { wine reg "$@" >/dev/null 2>&1; }
unreg() {
    wine reg delete 'HKLM\Software\LhE2E' /f >/dev/null 2>&1 || true
    wine reg delete 'HKCU\Software\LhE2E' /f >/dev/null 2>&1 || true
}

run_cases() {
    local exe
    for scenario in none garbage short-head; do
        begin_case "corrupt-$scenario" "$scenario"
        exe=$(winpath "$work/SETUP.EXE")
        cmd start "$exe"
        cmd box Error "$T_CORRUPT" corrupt-box
        cmd exit 1
        end_case
    done

    begin_case bad-picture bad-picture
    cmd start "$(winpath "$work/SETUP.EXE")"
    # The exception box is titled with the program's name: SETUP -> Setup.
    cmd box Setup 'Bitmap image is not valid' bad-picture-box
    cmd window 'Test installer'
    cmd clientsize 211 181
    cmd visible Inst 1
    cmd visible Info 1
    cmd click Konec
    cmd exit 0
    end_case

    begin_case push-layout push 'Software\LhE2E\Game\Path'
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd outersize 304 224
    cmd visible '&Instalovat' 1
    cmd visible Info 1
    cmd pixel 5 5 $MAIN
    cmd shot push-layout
    # Install has the focus first; tab order Install, Exit, Info.
    cmd focus Button 0
    cmd keys tab
    cmd focus Button 1
    cmd keys tab
    cmd focus Button 2
    cmd keys tab
    cmd focus Button 0
    # Space presses the focused button: Exit.
    cmd keys tab space
    cmd exit 0
    end_case

    unreg
    begin_case registry-missing push 'Software\LhE2E\Game\Path'
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd box Warning "$T_NOT_INSTALLED" warning-box
    cmd winenabled 'Test installer' 1
    cmd enabled '&Instalovat' 1
    cmd click '&Konec'
    cmd exit 0
    end_case

    unreg
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_DWORD /d 7 /f
    begin_case registry-dword push 'Software\LhE2E\Game\Path'
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd box Setup "Invalid data type for 'Path'" invalid-type-box
    cmd winenabled 'Test installer' 1
    cmd click '&Konec'
    cmd exit 0
    end_case

    # An empty value under HKLM counts as missing: HKCU is read next, and its
    # DWORD shows that it was.
    unreg
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d '' /f
    reg add 'HKCU\Software\LhE2E\Game' /v Path /t REG_DWORD /d 7 /f
    begin_case registry-empty-hklm push '\Software\LhE2E\Game\Path'
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd box Setup "Invalid data type for 'Path'"
    cmd click '&Konec'
    cmd exit 0
    end_case

    # A value under HKLM is used and HKCU is not read (its DWORD would fail).
    unreg
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d 'C:\LhE2EGame' /f
    reg add 'HKCU\Software\LhE2E\Game' /v Path /t REG_DWORD /d 7 /f
    begin_case registry-hklm-first push 'Software\LhE2E\Game\Path'
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd winenabled 'Test installer' 0
    cmd shot progress
    # The payload has no CRC or DATA stream: an installation error, found
    # before anything is written.
    cmd box Error "$T_INSTALL_RESTORED" result-box
    cmd gone "$T_PROGRESS"
    cmd exit 4
    end_case

    # The value name is cut to its first 255 characters.
    unreg
    long=$(printf 'N%.0s' {1..255})
    reg add 'HKCU\Software\LhE2E\Game' /v "$long" /t REG_SZ /d 'C:\LhE2EGame' /f
    begin_case registry-long-name push 'Software\LhE2E\Game\'"${long}TAIL"
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Error "$T_INSTALL_RESTORED"
    cmd exit 4
    end_case
    unreg

    mkdir -p "$WINEPREFIX/drive_c/LhE2EGame/Data" "$WINEPREFIX/drive_c/LhE2EGame/Maps"
    begin_case ask-dialogs ask 'C:\LhE2EGame'
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd visible Info 0
    cmd click '&Instalovat'
    cmd window ''
    cmd text Edit 0 'C:\LhE2EGame'
    cmd focus Edit 0
    # The label's accelerator moves the focus to the edit box.
    cmd keys tab
    cmd focus Button 0
    cmd keys alt+z
    cmd focus Edit 0
    # No button is the default: Enter does nothing.
    cmd keys enter
    cmd nobox 500
    cmd window ''
    cmd winenabled 'Test installer' 0
    cmd shot path-window
    cmd click 'Z&rušit'
    cmd gone ''
    cmd window 'Test installer'
    cmd winenabled 'Test installer' 1
    # The location is offered only the first time.
    cmd click '&Instalovat'
    cmd window ''
    cmd text Edit 0 ''
    # Ok with an empty box does nothing.
    cmd click '&Ok'
    cmd nobox 500
    cmd window ''
    cmd settext Edit 0 'typed'
    cmd click '&Nalistovat'
    cmd window "$T_CHOOSER"
    cmd focus ListBox 0
    cmd winenabled '' 0
    cmd combo 'C:'
    cmd choose-line LhE2EGame
    cmd highlight-line Maps
    cmd shot chooser
    cmd click '&Zrušit'
    cmd gone "$T_CHOOSER"
    cmd window ''
    cmd text Edit 0 'typed'
    cmd click '&Nalistovat'
    cmd window "$T_CHOOSER"
    # The focus comes back where it was (Cancel); two tabs reach the list.
    cmd keys tab tab
    cmd focus ListBox 0
    # Enter in the list enters the highlighted line.
    cmd highlight-line Data
    cmd keys enter
    cmd click '&Ok'
    cmd gone "$T_CHOOSER"
    cmd window ''
    cmd winenabled '' 1
    cmd text Edit 0 'C:\LhE2EGame\Data'
    cmd click '&Nalistovat'
    cmd window "$T_CHOOSER"
    cmd choose-line 'C:\'
    cmd click '&Ok'
    cmd window ''
    cmd text Edit 0 'C:\'
    cmd click 'Z&rušit'
    cmd window 'Test installer'
    cmd click '&Konec'
    cmd exit 0
    end_case

    # The patch runs against a small game directory.
    game=$WINEPREFIX/drive_c/LhE2EGame
    fresh_game() {
        rm -rf "$game"
        mkdir -p "$game/Data" "$game/Maps"
        printf 'hello old world' >"$game/Data/a.txt"
    }
    # expect_file PATH CONTENT and expect_missing PATH: a mismatch fails the case.
    expect_file() {
        if [[ ! -f "$1" ]]; then
            echo "missing $1"
            disk_ok=0
        elif [[ "$(cat "$1")" != "$2" ]]; then
            echo "$1 holds '$(cat "$1")', wanted '$2'"
            disk_ok=0
        fi
    }
    expect_missing() {
        if [[ -e "$1" ]]; then
            echo "unexpected $1"
            disk_ok=0
        fi
    }

    fresh_game
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d 'C:\LhE2EGame' /f
    begin_case patch-refused push 'Software\LhE2E\Game\Path' refuse
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    # The refusal is shown over the still empty progress window.
    cmd text Static 0 ''
    cmd progress 0
    cmd box Error "$T_REFUSED" refused-box
    cmd gone "$T_PROGRESS"
    cmd exit 3
    after_case() {
        expect_file "$game/Data/a.txt" 'hello old world'
        expect_missing "$game/Data/a.txt.TempPBF"
    }
    end_case

    fresh_game
    begin_case patch-success push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Information "$T_DONE" success-box
    cmd gone "$T_PROGRESS"
    cmd exit 0
    after_case() {
        expect_file "$game/Data/a.txt" 'old new'
        expect_file "$game/Data/Sub/b.txt" 'Fresh'
        expect_missing "$game/Data/a.txt.TempPBF"
    }
    end_case

    # Two game versions: the game is not the first, it is the second, which
    # the installer patches from.
    fresh_game
    begin_case patch-second-version push 'Software\LhE2E\Game\Path' second-version
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Information "$T_DONE" success-box
    cmd gone "$T_PROGRESS"
    cmd exit 0
    after_case() {
        expect_file "$game/Data/a.txt" 'old new'
        expect_file "$game/Data/Sub/b.txt" 'Fresh'
        expect_missing "$game/Data/a.txt.TempPBF"
    }
    end_case

    # The progress window keeps the last file and percentage behind the
    # result; read while the box is open (the run itself pumps no messages).
    fresh_game
    begin_case progress-texts push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd sleep 1500
    cmd text Static 0 'C:\LhE2EGame\Data\Sub\b.txt'
    cmd progress 100
    cmd shot progress-done
    cmd box Information '*'
    cmd exit 0
    end_case

    fresh_game
    begin_case patch-install-error push 'Software\LhE2E\Game\Path' install-error
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd sleep 1500
    cmd box Error 'Při instalaci došlo k chybě. Hra zůstala v původním stavu.' error-box
    cmd exit 4
    after_case() {
        # The copy past the end of the old copy is foreseen: nothing written.
        expect_file "$game/Data/a.txt" 'hello old world'
        expect_missing "$game/Data/a.txt.TempPBF"
    }
    end_case
    # Installers with registry places, built by lhpatch.exe from a project
    # whose [game] ends with the lines given; they patch \Data\a.txt.
    places_installer() {
        local proj=$work/proj
        mkdir -p "$proj" "$work/old/Data" "$work/new/Data"
        printf 'hello old world' >"$work/old/Data/a.txt"
        printf 'patched by places' >"$work/new/Data/a.txt"
        {
            printf '%s\n' 'caption = "Test installer"' '[game]' 'locate = "registry"' \
                "registry_key = 'Software\\LhE2E\\Game'" 'registry_value = "Path"' "$@" \
                '[window]' 'size = [320, 200]' '[buttons]' '[buttons.install]' \
                'caption = "&Instalovat"' 'rect = [16, 96, 75, 25]' '[buttons.exit]' \
                'caption = "&Konec"' 'rect = [16, 128, 75, 25]'
        } >"$proj/project.toml"
        wine "$tool" build "$(winpath "$proj/project.toml")" --old "$(winpath "$work/old")" \
            --new "$(winpath "$work/new")" -o "$(winpath "$work/SETUP.EXE")" \
            --stub "$(winpath "$stub")" --stored
    }
    first_place=('[[game.registry]]' 'root = "HKLM"' "key = 'Software\\LhE2E\\First'"
        'value = "Dir"')

    # The game is found through the second place. The first holds a DWORD,
    # which only means "not here"; HEAD's location, read last, holds one too
    # and would show the type error if it were read before the places.
    unreg
    fresh_game
    reg add 'HKLM\Software\LhE2E\First' /v Dir /t REG_DWORD /d 7 /f
    reg add 'HKCU\Software\LhE2E\Second' /v Dir /t REG_SZ /d 'C:\LhE2EGame' /f
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_DWORD /d 7 /f
    begin_case places-second prebuilt
    before_run() {
        places_installer "${first_place[@]}" '[[game.registry]]' 'root = "HKCU"' \
            "key = 'Software\\LhE2E\\Second'" 'value = "Dir"'
    }
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Information "$T_DONE" places-success-box
    cmd exit 0
    after_case() { expect_file "$game/Data/a.txt" 'patched by places'; }
    end_case

    # No place and not HEAD's location holds a directory, and the project
    # asks for the path window: it opens with default_dir instead of the
    # warning; Cancel goes back, Install looks again and asks again; a
    # refused directory brings the window back for another choice.
    unreg
    fresh_game
    begin_case places-ask-when-missing prebuilt
    before_run() {
        places_installer 'ask_when_missing = true' "default_dir = 'C:\\LhE2EGame'" \
            "${first_place[@]}"
    }
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd nobox 500
    cmd window ''
    cmd text Edit 0 'C:\LhE2EGame'
    cmd winenabled 'Test installer' 0
    cmd shot places-path-window
    cmd click 'Z&rušit'
    cmd gone ''
    cmd window 'Test installer'
    cmd winenabled 'Test installer' 1
    cmd click '&Instalovat'
    cmd window ''
    cmd text Edit 0 'C:\LhE2EGame'
    cmd settext Edit 0 'C:\LhE2ENone'
    cmd click '&Ok'
    cmd box Error "$T_REFUSED" places-refused-box
    cmd window ''
    cmd text Edit 0 'C:\LhE2ENone'
    cmd settext Edit 0 'C:\LhE2EGame'
    cmd click '&Ok'
    cmd box Information "$T_DONE"
    cmd exit 0
    after_case() { expect_file "$game/Data/a.txt" 'patched by places'; }
    end_case
    # The cases below find the game through HEAD's location.
    unreg
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d 'C:\LhE2EGame' /f

    # Faults in the middle of a patch run. Each ends in the installation-error
    # message with exit code 4 and the game as it was: \Data\a.txt, rebuilt
    # first, is put back and no old copy stays beside it.
    T_INSTALL_ERROR='Při instalaci došlo k chybě. Hra zůstala v původním stavu.'
    expect_rebuilt_a() {
        expect_file "$game/Data/a.txt" 'hello old world'
        expect_missing "$game/Data/a.txt.TempPBF"
    }

    # Another program holds \Data\Sub\b.txt open and shares nothing: the
    # checks before the first write find it, the message names the file with
    # Retry and Cancel, and Cancel goes back to the main window, the game as it
    # was.
    fresh_game
    mkdir -p "$game/Data/Sub"
    printf 'held' >"$game/Data/Sub/b.txt"
    begin_case fault-locked push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd lock 'C:\LhE2EGame\Data\Sub\b.txt'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd answer Warning "$(in_use 'C:\LhE2EGame\Data\Sub\b.txt')" cancel locked-box
    cmd window 'Test installer'
    cmd click '&Konec'
    cmd exit 0
    after_case() {
        expect_rebuilt_a
        expect_file "$game/Data/Sub/b.txt" 'held'
    }
    end_case

    # A file stands where the directory \Data\Sub should be created.
    fresh_game
    printf 'a file' >"$game/Data/Sub"
    begin_case fault-no-directory push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Error "$T_INSTALL_ERROR" no-directory-box
    cmd exit 4
    after_case() {
        expect_rebuilt_a
        expect_file "$game/Data/Sub" 'a file'
    }
    end_case

    # A read-only target is no fault: the attribute is cleared, the others
    # stay, and the file is patched in place. (As root under Wine the file is
    # writable anyway, so only the attributes tell.)
    fresh_game
    mkdir -p "$game/Data/Sub"
    printf 'old b' >"$game/Data/Sub/b.txt"
    begin_case read-only-target push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    # Read-only, hidden, archive.
    cmd setattrs 'C:\LhE2EGame\Data\Sub\b.txt' 23
    cmd attrs 'C:\LhE2EGame\Data\Sub\b.txt' 23
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Information "$T_DONE"
    cmd attrs 'C:\LhE2EGame\Data\Sub\b.txt' 22
    cmd exit 0
    after_case() {
        expect_file "$game/Data/Sub/b.txt" 'Fresh'
        expect_file "$game/Data/a.txt" 'old new'
        expect_missing "$game/Data/a.txt.TempPBF"
    }
    end_case

    # A long path runs past the progress window's right edge, which stays put.
    long_dir=$(printf 'Adresar%.0s' {1..18})
    fresh_game
    mkdir -p "$game/$long_dir/Data"
    printf 'hello old world' >"$game/$long_dir/Data/a.txt"
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d "C:\\LhE2EGame\\$long_dir" /f
    begin_case progress-long-path push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd sleep 1500
    cmd text Static 0 "C:\\LhE2EGame\\$long_dir\\Data\\Sub\\b.txt"
    cmd clientsize 496 47
    cmd childwidth Static 0 500
    cmd shot progress-long-path
    cmd box Information '*'
    cmd exit 0
    after_case() { expect_file "$game/$long_dir/Data/Sub/b.txt" 'Fresh'; }
    end_case
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d 'C:\LhE2EGame' /f

    # The disk fills up in the middle of a rebuild, and a game on a read-only
    # disk: a 1 MiB file system as drive X:. Needs root for the mount.
    small=$(mktemp -d /tmp/lhpatch-e2e-disk.XXXXXX)
    if [[ $(id -u) -eq 0 ]] && mount -t tmpfs -o size=1m tmpfs "$small" 2>/dev/null; then
        ln -sfn "$small" "$WINEPREFIX/dosdevices/x:"
        reg add 'HKLM\Software\LhE2E\Big' /v Path /t REG_SZ /d 'X:' /f
        head -c 500000 /dev/urandom >"$artifacts/big.old"
        cp "$artifacts/big.old" "$small/big.dat"
        begin_case fault-disk-full push 'Software\LhE2E\Big\Path' disk-full
        cmd start "$(winpath "$work/SETUP.EXE")"
        cmd window 'Test installer'
        cmd click '&Instalovat'
        cmd window "$T_PROGRESS"
        cmd box Error "$T_INSTALL_ERROR" disk-full-box
        cmd exit 4
        after_case() {
            # The run needs room for the whole new file beside the old one,
            # which it keeps to the end: refused before the first write.
            cmp "$artifacts/big.old" "$small/big.dat" || disk_ok=0
            expect_missing "$small/big.dat.TempPBF"
        }
        end_case

        rm -f "$small"/*
        cp "$artifacts/big.old" "$small/big.dat"
        mount -o remount,ro "$small"
        begin_case fault-read-only-disk push 'Software\LhE2E\Big\Path' disk-full
        cmd start "$(winpath "$work/SETUP.EXE")"
        cmd window 'Test installer'
        cmd click '&Instalovat'
        cmd window "$T_PROGRESS"
        cmd box Error "$T_INSTALL_ERROR"
        cmd exit 4
        after_case() {
            # The journal cannot be made, the first step: all as it was.
            cmp "$artifacts/big.old" "$small/big.dat" || disk_ok=0
            expect_missing "$small/big.dat.TempPBF"
        }
        end_case
        rm -f "$WINEPREFIX/dosdevices/x:"
        umount "$small" 2>/dev/null || umount -l "$small"
    else
        echo "SKIP $locale/fault-disk-full, fault-read-only-disk: needs root and a tmpfs mount"
    fi
    rmdir "$small" 2>/dev/null || true
    rm -f "$artifacts/big.old"
    unreg

    # All or nothing with five files, the third of which, the new
    # \Big\three.dat (2 MiB), lies on a 1 MiB file system of its own mounted
    # as the folder Big (the game's own disk has room, so the run starts):
    # the disk fills up in the middle of it, or, mounted read-only, it cannot
    # be made at all. The game comes back byte for byte and attribute for
    # attribute (\Data\one.txt is read-only) and the message says
    # so. Needs root for the mount.
    five_game() {
        rm -rf "$game"
        mkdir -p "$game/Data" "$game/Big"
        printf 'one old' >"$game/Data/one.txt"
        printf 'two old' >"$game/Data/two.txt"
        printf 'four old' >"$game/Data/four.txt"
        printf 'five old' >"$game/five.txt"
        chmod a-w "$game/Data/one.txt"
    }
    # Every name with its kind, size and mode, and every file's hash.
    listing() {
        (cd "$game" && find . -printf '%p %y %s %m\n' | sort &&
            find . -type f -exec sha256sum {} + | sort)
    }
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d 'C:\LhE2EGame' /f
    five_game
    begin_case patch-five-files push 'Software\LhE2E\Game\Path' five-files
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Information 'Úprava na českou verzi byla úspěšně provedena.'
    cmd attrs 'C:\LhE2EGame\Data\one.txt' 20
    cmd exit 0
    after_case() {
        expect_file "$game/Data/one.txt" 'one new'
        expect_file "$game/five.txt" 'five new'
        [[ $(stat -c %s "$game/Big/three.dat") == 2097152 ]] || disk_ok=0
        [[ -z $(find "$game" -name '*.TempPBF' -o -name '*.lhkeep*' -o -name lhpatch.journal) ]] ||
            disk_ok=0
    }
    end_case
    for fault in full read-only; do
        five_game
        if [[ $(id -u) -ne 0 ]] || ! mount -t tmpfs -o size=1m tmpfs "$game/Big" 2>/dev/null; then
            echo "SKIP $locale/fault-third-of-five-$fault: needs root and a tmpfs mount"
            continue
        fi
        [[ $fault == full ]] || mount -o remount,ro "$game/Big"
        listing >"$artifacts/five.before"
        begin_case "fault-third-of-five-$fault" push 'Software\LhE2E\Game\Path' five-files
        cmd start "$(winpath "$work/SETUP.EXE")"
        cmd window 'Test installer'
        cmd click '&Instalovat'
        cmd window "$T_PROGRESS"
        # The run got as far as the third file: the first two were written.
        cmd sleep 1500
        cmd text Static 0 'C:\LhE2EGame\Big\three.dat'
        cmd box Error "$T_INSTALL_ERROR" "$fault-box"
        cmd attrs 'C:\LhE2EGame\Data\one.txt' 21
        cmd exit 4
        after_case() {
            listing >"$artifacts/five.after"
            diff "$artifacts/five.before" "$artifacts/five.after" || disk_ok=0
        }
        end_case
        umount "$game/Big" 2>/dev/null || umount -l "$game/Big"
    done
    rm -f "$artifacts/five.before" "$artifacts/five.after"
    unreg

    # Ask mode all the way: the typed directory reaches the patch run.
    fresh_game
    begin_case ask-patch ask 'C:\LhE2EGame' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window ''
    cmd click '&Ok'
    cmd window "$T_PROGRESS"
    cmd box Information "$T_DONE"
    cmd exit 0
    after_case() { expect_file "$game/Data/a.txt" 'old new'; }
    end_case

    # A payload larger than the installer holds in memory: the window shows
    # once HEAD is read, the rest is read at Install. Whole, it patches; cut
    # short deep inside its stream, the damage is found at Install before any
    # file is touched, with the corrupt-file message and exit code 1.
    for damage in whole cut; do
        fresh_game
        begin_case "large-payload-$damage" ask 'C:\LhE2EGame' bulk:24
        if [[ $damage == cut ]]; then
            before_run() { truncate -s -65536 "$work/SETUP.EXE"; }
        fi
        cmd start "$(winpath "$work/SETUP.EXE")"
        cmd window 'Test installer'
        cmd click '&Instalovat'
        cmd window ''
        cmd click '&Ok'
        if [[ $damage == cut ]]; then
            cmd box Error "$T_CORRUPT"
            cmd exit 1
            after_case() {
                expect_file "$game/Data/a.txt" 'hello old world'
                expect_missing "$game/bulk.dat"
            }
        else
            cmd box Information "$T_DONE"
            cmd exit 0
            after_case() {
                if [[ $(stat -c %s "$game/bulk.dat") != $((24 << 20)) ]]; then
                    echo "bulk.dat is not 24 MiB"
                    disk_ok=0
                fi
            }
        fi
        end_case
    done

    # In the path mode a refusal goes back to the path window with the
    # directory, for another choice: a folder that does not exist, then one
    # with another version, then the right one while another program holds
    # a file of it. Cancel of that message goes back to the main window, whose
    # Install offers the directory again.
    fresh_game
    other=$WINEPREFIX/drive_c/LhE2EOther
    rm -rf "$other"
    mkdir -p "$other/Data"
    printf 'hello new world' >"$other/Data/a.txt"
    begin_case choose-again ask 'C:\LhE2ENothing' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd click '&Instalovat'
    cmd window ''
    cmd click '&Ok'
    cmd window "$T_PROGRESS"
    cmd box Error "$T_REFUSED" refused-missing-box
    cmd gone "$T_PROGRESS"
    cmd window ''
    cmd text Edit 0 'C:\LhE2ENothing'
    cmd winenabled 'Test installer' 0
    cmd shot path-window-again
    cmd settext Edit 0 'C:\LhE2EOther'
    cmd click '&Ok'
    cmd box Error "$T_REFUSED"
    cmd window ''
    cmd text Edit 0 'C:\LhE2EOther'
    cmd lock 'C:\LhE2EGame\Data\a.txt'
    cmd settext Edit 0 'C:\LhE2EGame'
    cmd click '&Ok'
    cmd answer Warning "$(in_use 'C:\LhE2EGame\Data\a.txt')" cancel in-use-ask-box
    cmd gone "$T_PROGRESS"
    cmd window 'Test installer'
    cmd winenabled 'Test installer' 1
    cmd click '&Instalovat'
    cmd window ''
    cmd text Edit 0 'C:\LhE2EGame'
    cmd unlock 'C:\LhE2EGame\Data\a.txt'
    cmd click '&Ok'
    cmd box Information "$T_DONE"
    cmd exit 0
    after_case() {
        expect_file "$game/Data/a.txt" 'old new'
        expect_file "$other/Data/a.txt" 'hello new world'
        expect_missing "$WINEPREFIX/drive_c/LhE2ENothing"
    }
    end_case

    # A game file that another program holds when the version check reads
    # it: nothing is written yet, and the message offers Retry and Cancel.
    # Retry while it is held asks again; Cancel goes back to the main window;
    # Install and Retry once the program let go patches the game.
    fresh_game
    reg add 'HKLM\Software\LhE2E\Game' /v Path /t REG_SZ /d 'C:\LhE2EGame' /f
    begin_case in-use-retry push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd lock 'C:\LhE2EGame\Data\a.txt'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd answer Warning "$(in_use 'C:\LhE2EGame\Data\a.txt')" retry in-use-box
    cmd answer Warning "$(in_use 'C:\LhE2EGame\Data\a.txt')" cancel
    cmd gone "$T_PROGRESS"
    cmd window 'Test installer'
    cmd winenabled 'Test installer' 1
    cmd enabled '&Instalovat' 1
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd unlock 'C:\LhE2EGame\Data\a.txt'
    cmd answer Warning "$(in_use 'C:\LhE2EGame\Data\a.txt')" retry
    cmd box Information "$T_DONE"
    cmd exit 0
    after_case() {
        expect_file "$game/Data/a.txt" 'old new'
        expect_file "$game/Data/Sub/b.txt" 'Fresh'
    }
    end_case

    # The same message and Cancel, then Exit: nothing was patched, exit 0.
    fresh_game
    begin_case in-use-exit push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd lock 'C:\LhE2EGame\Data\a.txt'
    cmd click '&Instalovat'
    cmd answer Warning "$(in_use 'C:\LhE2EGame\Data\a.txt')" cancel
    cmd window 'Test installer'
    cmd click '&Konec'
    cmd exit 0
    after_case() {
        expect_file "$game/Data/a.txt" 'hello old world'
        expect_missing "$game/Data/Sub/b.txt"
    }
    end_case

    # A long run of small files: the windows keep answering and can be moved,
    # the bar advances, and nothing the player tries stops the run; a second
    # start of the same installer file (by another spelling of its path)
    # brings the first one forward and ends with 0.
    fresh_game
    long_files=${LH_E2E_LONG_FILES:-3000}
    begin_case long-run push 'Software\LhE2E\Game\Path' "many:$long_files"
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd second "$(winpath "$work/SETUP.EXE")"
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd shot long-run-progress
    cmd poke '&Instalovat'
    cmd second "$(winpath "$work/setup.exe")"
    cmd responsive "$T_PROGRESS" 20
    cmd box Information "$T_DONE" long-run-done
    cmd exit 0
    after_case() {
        local count
        count=$(find "$game/Many" -type f | wc -l)
        echo "long run: $count files"
        ((count == long_files)) || disk_ok=0
        expect_file "$game/Many/f00007.txt" 'file 7'
    }
    end_case

    # Czech texts and paths whatever Wine's code page: HEAD's Czech caption
    # and buttons, a registry key with a Czech name, a game in
    # C:\Hry\Maják Příběh and payload names with Czech letters.
    hry=$WINEPREFIX/drive_c/Hry
    czech_game="$hry/Maják Příběh"
    fresh_czech_game() {
        rm -rf "$hry"
        mkdir -p "$czech_game/Data"
        printf 'hello old world' >"$czech_game/Data/Příběh.txt"
    }
    expect_czech_patched() {
        expect_file "$czech_game/Data/Příběh.txt" 'old new'
        expect_file "$czech_game/Čeština/Nový.txt" 'Fresh'
        expect_missing "$czech_game/Data/Příběh.txt.TempPBF"
    }
    T_CZECH='Čeština pro Maják'
    fresh_czech_game
    unreg
    reg add 'HKLM\Software\LhE2E\Maják' /v 'Cesta' /t REG_SZ /d 'C:\Hry\Maják Příběh' /f
    begin_case czech-registry czech 'Software\LhE2E\Maják\Cesta' czech
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window "$T_CZECH"
    cmd visible '&Instalovat češtinu' 1
    cmd visible '&Ukončit' 1
    cmd visible 'Čti mě' 1
    cmd shot czech-main
    cmd click '&Instalovat češtinu'
    cmd window "$T_PROGRESS"
    cmd sleep 1000
    cmd text Static 0 'C:\Hry\Maják Příběh\Čeština\Nový.txt'
    cmd shot czech-progress
    cmd box Information "$T_DONE" czech-done-box
    cmd exit 0
    after_case() { expect_czech_patched; }
    end_case
    unreg

    # The path mode: the directory chooser lists the Czech folder and what
    # lies in it, and the chosen directory is patched.
    fresh_czech_game
    begin_case czech-ask czech-ask 'C:\Hry' czech
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window "$T_CZECH"
    cmd click '&Instalovat češtinu'
    cmd window ''
    cmd text Edit 0 'C:\Hry'
    cmd click '&Nalistovat'
    cmd window "$T_CHOOSER"
    cmd combo 'C:'
    cmd choose-line Hry
    cmd choose-line 'Maják Příběh'
    cmd highlight-line Data
    cmd shot czech-chooser
    cmd click '&Ok'
    cmd window ''
    cmd text Edit 0 'C:\Hry\Maják Příběh'
    cmd click '&Ok'
    cmd window "$T_PROGRESS"
    cmd box Information "$T_DONE"
    cmd exit 0
    after_case() { expect_czech_patched; }
    end_case
    rm -rf "$hry"

    unreg
    begin_case picture-buttons pictures 'Software\LhE2E\Game\Path'
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd visible '&Instalovat' 0
    cmd visible '&Konec' 0
    cmd move 200 50
    cmd pixel 30 170 $MAIN
    # A click where a button is drawn does nothing before its picture shows.
    cmd postclick 30 170
    cmd nobox 700
    cmd move 30 170
    cmd pixel 30 170 $INST
    # Its first column has the bottom-left pixel's colour: left out.
    cmd pixel 20 170 $MAIN
    cmd shot hover-install
    # Leaving the window straight from a shown picture button leaves it shown.
    cmd moveout
    cmd pixel 30 170 $INST
    cmd move 200 50
    cmd pixel 30 170 $MAIN
    # Install and Exit overlap: Exit wins.
    cmd move 70 170
    cmd pixel 70 170 $KONEC
    cmd pixel 30 170 $MAIN
    cmd move 200 50
    # Info and Install overlap: Install wins.
    cmd move 30 152
    cmd pixel 30 152 $INST
    cmd move 200 50
    cmd move 30 120
    cmd pixel 30 120 $INFO
    cmd move 200 50
    # Right and bottom edges are outside: x = 20 + 60, y = 150 + 30.
    cmd move 80 152
    cmd pixel 70 152 $MAIN
    cmd move 30 180
    cmd pixel 30 175 $MAIN
    cmd move 79 155
    cmd pixel 70 155 $INST
    cmd lclick 79 155
    cmd box Warning "$T_NOT_INSTALLED"
    cmd move 200 50
    cmd move 100 185
    cmd pixel 100 185 $KONEC
    cmd lclick 100 185
    cmd exit 0
    end_case

    # lhpatch preview against the window itself, its client area pixel for
    # pixel: first the picture buttons above (transparent, overlapping, each
    # lit in turn), previewed from the installer.
    begin_case preview-installer pictures 'Software\LhE2E\Game\Path'
    before_run() { write_previews "$work/SETUP.EXE"; }
    # The window opens where the pointer may still be; keep it off the buttons.
    cmd moveout
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd painted
    cmd compare "$(winpath "$work/preview-none.png")"
    for at in 'install 30 170' 'exit 70 170' 'info 30 120'; do
        read -r lit x y <<<"$at"
        cmd move "$x" "$y"
        cmd compare "$(winpath "$work/preview-$lit.png")"
        cmd move 200 50
        cmd compare "$(winpath "$work/preview-none.png")"
    done
    cmd move 100 185
    cmd lclick 100 185
    cmd exit 0
    end_case

    # Then the example project of lhpatch init: its window drawn from its
    # texts, built and previewed by lhpatch.exe.
    begin_case preview-init prebuilt
    before_run() {
        local proj=$work/proj
        wine "$tool" init "$(winpath "$proj")" &&
            sed -i '0,/^caption = .*/s//caption = "Preview test"/' "$proj/project.toml" &&
            mkdir -p "$work/old" "$work/new" && printf 'old' >"$work/old/a.txt" &&
            printf 'new' >"$work/new/a.txt" &&
            wine "$tool" build "$(winpath "$proj/project.toml")" --old "$(winpath "$work/old")" \
                --new "$(winpath "$work/new")" -o "$(winpath "$work/SETUP.EXE")" \
                --stub "$(winpath "$stub")" &&
            write_previews "$proj/project.toml"
    }
    cmd moveout
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Preview test'
    cmd painted
    cmd compare "$(winpath "$work/preview-none.png")"
    for at in 'install 92 265' 'info 240 265' 'exit 388 265'; do
        read -r lit x y <<<"$at"
        cmd move "$x" "$y"
        cmd compare "$(winpath "$work/preview-$lit.png")"
    done
    cmd lclick 388 265
    cmd exit 0
    end_case
}

# write_previews INPUT: lhpatch.exe preview of INPUT (a project or an
# installer), none and each button lit, as $work/preview-LIT.png.
write_previews() {
    local lit
    for lit in none install info exit; do
        wine "$tool" preview "$(winpath "$1")" -o "$(winpath "$work/preview-$lit.png")" \
            --lit "$lit" || return 1
    done
}

for locale in ${LH_E2E_LOCALES:-cs_CZ.UTF-8 en_US.UTF-8}; do
    export LC_ALL=$locale LC_CTYPE=$locale LANG=$locale
    prefix=$(mktemp -d /tmp/lhpatch-e2e.XXXXXX)
    export WINEPREFIX
    WINEPREFIX=$(bash "$root/scripts/wine-prefix.sh" "$prefix")
    run_cases
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
done

echo "e2e: $passed passed, $failed failed"
((failed == 0))
