#!/usr/bin/env bash
# Installs the desktop program lumetra_T for this user into PREFIX, as the program root the build lays
# out (etc/, etc_gui/, lib/, lib_gui/, plugins/, share/ beside the program). First the installer's checks
# run through nsishost and dirguard: PREFIX (or its nearest existing part) must be writable, and a
# PREFIX/lumetra_T still running is ended. Then `cmake --install` of the build: LUMETRA_BUILD_DIR, else
# build/ (as scripts/run.sh makes it).
#   bash scripts/install.sh ~/lumetra
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/install.sh PREFIX
Installs lumetra_T for this user into PREFIX (LUMETRA_BUILD_DIR names the build, else build/)."
case "${1:-}" in
  --help|-h) echo "$usage"; exit 0 ;;
  -?*) printf 'install: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
esac
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "$usage" >&2
  exit 2
fi
prefix=$1
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
build="${LUMETRA_BUILD_DIR:-$root/build}"
if [ ! -x "$build/nsishost" ] || [ ! -f "$build/lib/dirguard.so" ] || [ ! -x "$build/lumetra_T" ]; then
  echo "install: no complete build in $build (build it with scripts/run.sh, or set LUMETRA_BUILD_DIR)" >&2
  exit 1
fi
if ! "$build/nsishost" -DPREFIX="$prefix" "$root/installer/scripts/desktop.nsh"; then
  echo "install: $prefix cannot take the program (see the box above); nothing was installed" >&2
  exit 1
fi
cmake --install "$build" --prefix "$prefix"
echo "install: lumetra_T installed in $prefix; start it as $prefix/lumetra_T"
