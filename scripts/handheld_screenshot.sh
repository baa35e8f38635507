#!/usr/bin/env bash
# Starts the handheld program Lumetra under a virtual X display the size of the instrument's screen and
# writes a PNG of that screen once it has settled. Builds nothing: run it on a build folder.
#   handheld_screenshot.sh BUILD_DIR OUT.png [WxH] [Lumetra arguments...]
#   LUMETRA_SCREEN_WAIT  milliseconds to wait before the picture (default: 3000)
# LUMETRA_DEVICE_ROOT / LUMETRA_DATA_ROOT / LUMETRA_ROOT are passed on as they are set.
set -euo pipefail
usage="usage: scripts/handheld_screenshot.sh BUILD_DIR OUT.png [WxH] [Lumetra arguments...]
Writes a PNG of Lumetra from BUILD_DIR under a virtual X display of WxH (default 640x480).
LUMETRA_SCREEN_WAIT is the milliseconds to wait first (3000)."
case "${1:-}" in
  --help|-h) echo "$usage"; exit 0 ;;
  -?*) printf 'handheld_screenshot: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
esac
if [ $# -lt 2 ]; then
  echo "$usage" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$2
size=${3:-640x480}
shift 3 || shift $#
wait_ms="${LUMETRA_SCREEN_WAIT:-3000}"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

"$build/Lumetra" --screen "$size" "$@" >"$work/lumetra.out" 2>&1 &
app_pid=$!
"$build/tools/screenshot/screenshot" "$out" "$wait_ms"
cat "$work/lumetra.out"
echo "screenshot: $out"
