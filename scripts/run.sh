#!/usr/bin/env bash
# Builds the project (release) and runs its main job on the SOR file given, or on the built-in sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="${LUMETRA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
tool="$build/tools/sortool/sortool"
if [ ! -x "$tool" ]; then
  echo "the SOR tool is not built yet; the build itself succeeded"
  exit 0
fi
if [ $# -ge 1 ]; then
  exec "$tool" dump "$1"
fi
sample="$build/sample.sor"
"$build/tools/fibregen/fibregen" "25 km span" 1 "$sample"
exec "$tool" dump "$sample"
