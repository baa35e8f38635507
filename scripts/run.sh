#!/usr/bin/env bash
# Builds the project (release) and starts the desktop program on the SOR file given, or on a generated
# sample trace. Without a display it says so and prints the trace and its analysis as text instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="${LUMETRA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
file="${1:-}"
if [ -z "$file" ]; then
  file="$build/sample.sor"
  "$build/tools/fibregen/fibregen" "25 km span" 1 "$file"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  # Folders (etc/, lib/, share/ with lumetra.log) sit beside the program in the build folder.
  exec "$build/lumetra_T" "$file"
fi
echo "No display is available (DISPLAY and WAYLAND_DISPLAY are unset), so lumetra_T cannot show its window."
echo "Start it on a desktop with: $build/lumetra_T \"$file\""
echo "Here is the trace as text, then its automatic analysis:"
"$build/tools/sortool/sortool" dump "$file"
analysed="$build/analysed.sor"
"$build/tools/sortool/sortool" analyse "$file" "$analysed"
"$build/tools/sortool/sortool" dump "$analysed" | awk '/^BID/ { p = ($0 ~ /KeyEvents/) } p'
