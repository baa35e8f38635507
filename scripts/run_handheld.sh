#!/usr/bin/env bash
# Builds the handheld program (release) and runs it on the simulated instrument of model 620: a fresh copy
# of build/sim-handheld as its root, the board served by `boardsim --socket PATH --acquire`. F12 measures
# both wavelengths; the traces are saved into "Hard Disk/Data" of the copy's device storage.
#   run_handheld.sh [Lumetra arguments, e.g. --screen 800x480]
#   LUMETRA_BUILD_DIR   build folder (default: build)
#   LUMETRA_HANDHELD_COPY  folder for the copy (default: a new temporary folder; kept afterwards)
set -euo pipefail
usage="usage: scripts/run_handheld.sh [Lumetra arguments, e.g. --screen 800x480]
Builds Lumetra (release) and runs it on a copy of build/sim-handheld with the simulated board of model
620. LUMETRA_BUILD_DIR names the build folder, LUMETRA_HANDHELD_COPY the folder of the copy."
for a in "$@"; do
  case "$a" in --help|-h) echo "$usage"; exit 0 ;; --) break ;; esac
done
# Lumetra's own options and the toolkit's are handed on; any other is refused before anything is built.
refuse() { printf 'run_handheld: %s\n%s\n' "$1" "$usage" >&2; exit 2; }
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  a=${args[i]}
  [ "$a" = -- ] && break
  name=${a%%=*}
  case "$name" in --screen) ;; --*) name=${name#-} ;; esac
  case "$name" in
    --screen|-platform|-platformpluginpath|-platformtheme|-plugin|-qwindowgeometry|-qwindowicon|-qwindowtitle|\
    -session|-display|-geometry|-style|-stylesheet|-name|-title)
      if [ "${a#*=}" = "$a" ]; then # the value is the next word
        [ $((i + 1)) -lt ${#args[@]} ] || refuse "$a needs a value"
        i=$((i + 1))
      fi ;;
    -reverse|-widgetcount|-sync|-nograb|-dograb|-qmljsdebugger) ;;
    -?*) refuse "unknown option $a" ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="${LUMETRA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Lumetra boardsim sim_handheld_root handheld_root

copy="${LUMETRA_HANDHELD_COPY:-$(mktemp -d -t lumetra-handheld-XXXXXX)}"
mkdir -p "$copy"
cp -a "$build/sim-handheld/." "$copy/"
# The settings programs the device settings start, where the instrument keeps them.
mkdir -p "$copy/device/Hard Disk/Software"
cp -a "$build/handheld-root/device/Hard Disk/Software/ControlPanel" "$copy/device/Hard Disk/Software/"
socket="$copy/otd1.sock"
rm -f "$socket"
"$build/sim/board/boardsim" --socket "$socket" --acquire &
board_pid=$!
trap 'kill "$board_pid" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  [ -S "$socket" ] && break
  sleep 0.05
done
[ -S "$socket" ] || { echo "run_handheld: boardsim did not start" >&2; exit 1; }

export LUMETRA_ROOT="$copy" LUMETRA_DATA_ROOT="$copy" LUMETRA_OTD1_SOCKET="$socket"
unset LUMETRA_DEVICE_ROOT
echo "run_handheld: program root $copy (traces in \"$copy/device/Hard Disk/Data\")"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display is available (DISPLAY and WAYLAND_DISPLAY are unset): run it under one, e.g."
  echo "  xvfb-run -a -s \"-screen 0 640x480x24\" bash scripts/run_handheld.sh"
  exit 1
fi
"$build/Lumetra" "$@"
