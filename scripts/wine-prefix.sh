#!/usr/bin/env bash
# Makes a fresh Wine prefix for one test run and prints its path.
# Usage: scripts/wine-prefix.sh DIR
# Settings: no window manager management (else every hidden window costs about
# two seconds), no crash dialog, no Mono or Gecko prompts.
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh DIR}
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w
echo "$prefix"
