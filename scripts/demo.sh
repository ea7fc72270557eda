#!/usr/bin/env bash
# The demo: installs what is missing, builds everything, makes a sample
# installer from the bundled demo payload and shows what lhpatch sees in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

lhpatch=$root/build/native/src/tool/lhpatch
sample=$(bash scripts/make-sample.sh)
echo
echo "== lhpatch inspect $sample"
"$lhpatch" inspect "$sample"
