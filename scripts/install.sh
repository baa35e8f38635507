#!/usr/bin/env bash
# Installs the desktop program lumetra_T for this user into PREFIX, as the program root the build lays
# out (etc/, etc_gui/, lib/, lib_gui/, plugins/, share/ beside the program). First the installer's checks
# run through nsishost and dirguard: PREFIX (or its nearest existing part) must be writable, and a
# PREFIX/lumetra_T still running is ended. Then the files of `cmake --install` of the build
# (LUMETRA_BUILD_DIR, else build/ as scripts/run.sh makes it), once the disk has room for all of them.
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
# The program is laid out in a folder of its own first, so that its size is known before PREFIX is
# touched and before a running program is ended; then every file is copied beside its place under a
# temporary name, and only when all of them are whole do they take their places. A disk without room or
# a failed copy leaves the installed program as it was.
stage=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-install.XXXXXX")
made=()
cleanup() {
  rm -rf "$stage"
  if [ ${#made[@]} -gt 0 ]; then rm -f "${made[@]}"; fi
}
trap cleanup EXIT
if ! log=$(cmake --install "$build" --prefix "$stage" 2>&1); then
  printf '%s\n' "$log" >&2
  echo "install: the program could not be laid out in $stage; nothing was installed" >&2
  exit 1
fi
# Room as the disk counts it: each file in whole blocks; each folder, link or empty file one block.
need=$(find "$stage" -mindepth 1 \( -type f -printf '%s\n' \) -o \( -type d -printf '0\n' \) -o -printf '0\n' |
  awk '{ total += int(($1 + 4095) / 4096) * 4096 + ($1 == 0 ? 4096 : 0) } END { printf "%d", total }')
existing=$prefix
until [ -e "$existing" ]; do existing=$(dirname "$existing"); done
free=$(df -P -B1 "$existing" | awk 'NR == 2 { print $4 }')
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }
if [ -z "$free" ] || [ "$free" -lt "$need" ]; then
  echo "install: $prefix needs $(mb "$need") free for the program, but its disk has $(mb "${free:-0}") free; nothing was installed" >&2
  exit 1
fi
if ! "$build/nsishost" -DPREFIX="$prefix" "$root/installer/scripts/desktop.nsh"; then
  echo "install: $prefix cannot take the program (see the box above); nothing was installed" >&2
  exit 1
fi
( cd "$stage" && find . -mindepth 1 -type d ) | while IFS= read -r d; do mkdir -p "$prefix/$d"; done
mapfile -t files < <(cd "$stage" && find . -mindepth 1 ! -type d)
for f in "${files[@]}"; do
  temporary="$(dirname "$prefix/$f")/.~$(basename "$f").new"
  made+=("$temporary")
  if ! err=$(cp -P --preserve=mode,timestamps "$stage/$f" "$temporary" 2>&1); then
    echo "install: ${err#cp: }" >&2
    echo "install: the program could not be copied into $prefix; the installed one is kept as it was" >&2
    exit 1
  fi
done
for f in "${files[@]}"; do
  mv -f "$(dirname "$prefix/$f")/.~$(basename "$f").new" "$prefix/$f"
done
made=()
echo "install: lumetra_T installed in $prefix; start it as $prefix/lumetra_T"
