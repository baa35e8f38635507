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
echo
echo "The trace as stored:"
"$build/tools/sortool/sortool" events "$file" || true
analysed="$build/analysed.sor"
if "$build/tools/sortool/sortool" analyse "$file" "$analysed"; then
  echo
  echo "After the automatic analysis:"
  "$build/tools/sortool/sortool" events "$analysed"
fi
echo
echo "To see the trace, start the viewer on a desktop: $build/lumetra_T \"$file\""
