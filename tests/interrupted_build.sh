#!/usr/bin/env bash
# lhpatch.exe build interrupted by Ctrl+C (under Wine: SIGINT to the process,
# which Wine delivers as CTRL_C_EVENT) while it writes its temporary files:
# none of them is left, the previous output stays as it was, and the exit
# code is not 0. The new tree is one file of random bytes, large enough that
# the build is still running when the signal comes.
# Usage: tests/interrupted_build.sh WINDOWS_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: interrupted_build.sh WINDOWS_BUILD_DIR}" && pwd)
exe=$build/src/tool/lhpatch.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/old" "$work/new" "$work/out"
echo old >"$work/old/a.txt"
head -c 400000000 /dev/urandom >"$work/new/big.bin"
wine "$exe" init "$(winpath "$work/proj")" >/dev/null
echo previous >"$work/out/patch.exe"

wine "$exe" build "$(winpath "$work/proj/project.toml")" --old "$(winpath "$work/old")" \
    --new "$(winpath "$work/new")" -o "$(winpath "$work/out/patch.exe")" \
    >"$work/log" 2>&1 &
for _ in $(seq 600); do
    [[ -e $work/out/patch.exe.lhpatch-tmp ]] && break
    sleep 0.1
done
[[ -e $work/out/patch.exe.lhpatch-tmp ]] || { echo "no temporary file appeared"; cat "$work/log"; exit 1; }
# This build's process alone (other tests may run lhpatch.exe build at the
# same time): its arguments name this test's own temporary folder.
pid=$(pgrep -f "^${exe} build .*$(basename "$work")" | head -n 1 || true)
[[ -n $pid ]] || { echo "the build ended before it could be interrupted"; exit 1; }
kill -INT "$pid"
set +e
wait %1
rc=$?
set -e
leftovers=$(find "$work/out" -name 'patch.exe.*')
status=0
[[ $rc -ne 0 ]] || { echo "exit code 0 after Ctrl+C"; status=1; }
[[ -z $leftovers ]] || { echo "left behind: $leftovers"; status=1; }
[[ $(cat "$work/out/patch.exe") == previous ]] || { echo "the previous output changed"; status=1; }
grep -q "interrupted" "$work/log" || { echo "no word of the interruption:"; cat "$work/log"; status=1; }
exit $status
