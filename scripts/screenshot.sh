#!/usr/bin/env bash
# Builds the project (release), starts the desktop program under a virtual X display (Xvfb) on the SOR
# files given, or on a generated sample trace, and writes a PNG of the screen once it has settled.
#   LUMETRA_SCREENSHOT   picture to write (default: build/screenshot.png)
#   LUMETRA_SCREEN_WAIT  milliseconds to wait before the picture (default: 3000)
set -euo pipefail
usage="usage: scripts/screenshot.sh [FILE.sor]...
Builds the project (release) and writes a PNG of lumetra_T on the files given (or a generated sample
trace) under a virtual X display. LUMETRA_SCREENSHOT names the picture (default build/screenshot.png),
LUMETRA_SCREEN_WAIT the milliseconds to wait first (3000), LUMETRA_BUILD_DIR the build folder."
case "${1:-}" in
  --help|-h) echo "$usage"; exit 0 ;;
  --) shift ;;
  -?*) printf 'screenshot: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="${LUMETRA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
out="${LUMETRA_SCREENSHOT:-$build/screenshot.png}"
wait_ms="${LUMETRA_SCREEN_WAIT:-3000}"
files=("$@")
if ((${#files[@]} == 0)); then
  files=("$build/sample.sor")
  "$build/tools/fibregen/fibregen" "25 km span" 1 "${files[0]}"
fi

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the file.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# Its own runtime folder: the single-instance hand-off must not reach a program on another display.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

"$build/lumetra_T" "${files[@]}" >"$work/lumetra.log" 2>&1 &
app_pid=$!
"$build/tools/screenshot/screenshot" "$out" "$wait_ms"
if ! kill -0 "$app_pid" 2>/dev/null; then
  echo "lumetra_T ended before the picture was taken:" >&2
  cat "$work/lumetra.log" >&2
  exit 1
fi
echo "screenshot: $out"
