#!/usr/bin/env bash
# Builds the project (release) and starts the desktop program on the SOR file given, or on a generated
# sample trace. Without a display (none named, or one that does not answer) it says so and prints the trace
# and its analysis as text instead.
set -euo pipefail
usage="usage: scripts/run.sh [FILE.sor]
Builds the project (release) into build/ (LUMETRA_BUILD_DIR names another folder) and starts lumetra_T on
FILE.sor, or on a generated 25 km sample trace. Without a display (none named, or one that does not
answer within 2 seconds, or a platform QT_QPA_PLATFORM names that Qt has no plugin for or that does not
start) it prints the trace's events as stored and after the automatic analysis."
case "${1:-}" in
  --help|-h) echo "$usage"; exit 0 ;;
  --) shift ;;
  -?*) printf 'run: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  printf 'run: one FILE.sor at most\n%s\n' "$usage" >&2
  exit 2
fi
if [ -n "${1:-}" ] && { [ ! -f "$1" ] || [ ! -r "$1" ]; }; then
  echo "run: $1: no readable file of that name" >&2
  exit 1
fi
# A name that begins with "-" stays a file name for every program it goes to.
case "${1:-}" in -*) set -- "./$1" ;; esac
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
  # A display that is named but does not answer (its server ended or stopped, a session's stale DISPLAY), or
  # a platform Qt has no plugin for or that does not start, gets the summary as no display does: the program
  # would end at once.
  if why=$("$build/tools/displaycheck/displaycheck"); then
    # Folders (etc/, lib/, share/ with lumetra.log) sit beside the program in the build folder.
    viewer=0
    "$build/lumetra_T" "$file" || viewer=$?
    # 134: the toolkit aborted, which it does where its platform does not start.
    [ "$viewer" = 134 ] || exit "$viewer"
    echo "lumetra_T could not show its window: it aborted (status 134) as it started its platform; the trace as text follows."
    exit_status=1
  else
    echo "No display can be used, so lumetra_T cannot show its window: $why."
  fi
else
  echo "No display is available (DISPLAY and WAYLAND_DISPLAY are unset), so lumetra_T cannot show its window."
fi
echo
echo "The trace as stored:"
if ! "$build/tools/sortool/sortool" events -- "$file"; then
  echo "run: $file could not be shown (see above)" >&2
  exit 1
fi
# The analysed copy is the run's own: no table of an earlier run is shown in its place.
analysed=$(mktemp -t lumetra-analysed-XXXXXX.sor)
trap 'rm -f "$analysed"' EXIT
status=0
if "$build/tools/sortool/sortool" analyse -- "$file" "$analysed"; then
  echo
  echo "After the automatic analysis:"
  "$build/tools/sortool/sortool" events -- "$analysed" || status=1
else
  echo "run: the automatic analysis of $file failed (see above)" >&2
  status=1
fi
echo
echo "To see the trace, start the viewer on a desktop: $build/lumetra_T \"$file\""
[ "${exit_status:-0}" = 0 ] || status=$exit_status
exit "$status"
