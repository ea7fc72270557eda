#!/usr/bin/env bash
# End-to-end runs of the installer under Wine on a virtual X display.
# Usage: tests/e2e/run-e2e.sh BUILD_DIR        (the Windows build)
#
# Each locale run gets its own Wine prefix: Czech (ANSI code page 1250) and
# English (1252), so the fixed Czech texts are checked in both. Screenshots
# and driver logs land in BUILD_DIR/../e2e-artifacts/<locale>/<case>/.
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

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
MAIN=204080 INFO=20C020 INST=E02020 KONEC=E0E020

# begin_case NAME SCENARIO [LOCATION [PATCH]]: starts a case; its driver
# commands follow, and a function after_case may check the disk afterwards.
begin_case() {
    name=$1 scenario=$2 location=${3:-} patch=${4:-}
    unset -f after_case
    work=$artifacts/$locale/$name
    rm -rf "$work"
    mkdir -p "$work"
    script=$work/script.txt
    : >"$script"
}

end_case() {
    (cd "$work" && wine "$maker" "$(winpath "$stub")" SETUP.EXE "$scenario" "$location" "$patch") >/dev/null
    disk_ok=1
    if wine "$driver" "$(winpath "$script")" "$(winpath "$work")" >"$work/driver.log" 2>&1 &&
        { ! declare -F after_case >/dev/null || after_case >>"$work/driver.log" 2>&1; } &&
        ((disk_ok)); then
        echo "PASS $locale/$name"
        passed=$((passed + 1))
    else
        echo "FAIL $locale/$name"
        sed 's/^/    /' "$work/driver.log"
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
    # The payload has no CRC or DATA stream: whatever the result, the run ends.
    cmd box '*' '*' result-box
    cmd gone "$T_PROGRESS"
    cmd exit 0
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
    cmd box '*' '*'
    cmd exit 0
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
    cmd box Error 'Tato verze hry není podporována.' refused-box
    cmd gone "$T_PROGRESS"
    cmd exit 0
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
    cmd box Information 'Úprava na českou verzi byla úspěšně provedena.' success-box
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
    cmd exit 0
    after_case() {
        # The copy past the end of the old copy is foreseen: nothing written.
        expect_file "$game/Data/a.txt" 'hello old world'
        expect_missing "$game/Data/a.txt.TempPBF"
    }
    end_case
    # Faults in the middle of a patch run. Each ends in the installation-error
    # message with exit code 0 and the game as it was: \Data\a.txt, rebuilt
    # first, is put back and no old copy stays beside it.
    T_INSTALL_ERROR='Při instalaci došlo k chybě. Hra zůstala v původním stavu.'
    expect_rebuilt_a() {
        expect_file "$game/Data/a.txt" 'hello old world'
        expect_missing "$game/Data/a.txt.TempPBF"
    }

    # Another program holds \Data\Sub\b.txt open and shares nothing.
    fresh_game
    mkdir -p "$game/Data/Sub"
    printf 'held' >"$game/Data/Sub/b.txt"
    begin_case fault-locked push 'Software\LhE2E\Game\Path' success
    cmd start "$(winpath "$work/SETUP.EXE")"
    cmd window 'Test installer'
    cmd lock 'C:\LhE2EGame\Data\Sub\b.txt'
    cmd click '&Instalovat'
    cmd window "$T_PROGRESS"
    cmd box Error "$T_INSTALL_ERROR" locked-box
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
    cmd exit 0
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
    cmd box Information 'Úprava na českou verzi byla úspěšně provedena.'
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
        cmd exit 0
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
        cmd exit 0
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
        cmd exit 0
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
    cmd box Information 'Úprava na českou verzi byla úspěšně provedena.'
    cmd exit 0
    after_case() { expect_file "$game/Data/a.txt" 'old new'; }
    end_case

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
