#!/usr/bin/env bash
# Installs the desktop program lumetra_T for this user into PREFIX, as the program root the build lays
# out (etc/, etc_gui/, lib/, lib_gui/, plugins/, share/ beside the program). First the installer's checks
# run through nsishost and dirguard: PREFIX (or its nearest existing part) must be writable, and every
# PREFIX/lumetra_T still running is ended. Then the files of the build's install rules (LUMETRA_BUILD_DIR,
# else build/ as scripts/run.sh makes it; the build folder is only read), once the disk has room for all.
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
temp_root="${TMPDIR:-/tmp}"

# How a run switches PREFIX over: the list of the files it installs is written first (the plan); every new
# file is then copied whole beside its place under a temporary name (.~NAME.new); then the plan becomes
# the journal of the moves in one step, and only then do the files take their places. A run stopped before
# the journal leaves the old program whole, and the next run removes the copies its plan names; a run
# stopped during the moves leaves the journal, and the next run makes the moves that are left before
# anything else, so the new program is whole again.
plan="$prefix/.~install.plan"
journal="$prefix/.~install.journal"
temporary_of() { printf '%s/.~%s.new' "$(dirname "$prefix/$1")" "$(basename "$1")"; }

# Only one install works on a PREFIX at a time: the others would take its copies for leftovers.
locked=0
lock_prefix() {
  [ "$locked" = 1 ] && return 0
  exec 9<"$prefix"
  if ! flock -n 9; then
    echo "install: another install into $prefix is running; nothing was installed" >&2
    exit 1
  fi
  locked=1
}

# The moves a journal lists that are not made yet; the journal goes once all are made.
finish_moves() {
  local f temporary
  local -a moves=()
  mapfile -d '' -t moves <"$journal"
  for f in "${moves[@]}"; do
    temporary=$(temporary_of "$f")
    if [ -e "$temporary" ] || [ -L "$temporary" ]; then
      mv -f -T "$temporary" "$prefix/$f"
    fi
  done
  rm -f "$journal"
}

# The copies a plan names that are still there, and the plan: what a run stopped before its journal left.
remove_copies() {
  [ -f "$plan" ] || return 0
  local f temporary
  local -a copies=() planned=()
  mapfile -d '' -t planned <"$plan"
  for f in "${planned[@]}"; do
    temporary=$(temporary_of "$f")
    if [ -e "$temporary" ] || [ -L "$temporary" ]; then copies+=("$temporary"); fi
  done
  if [ ${#copies[@]} -gt 0 ]; then
    echo "install: removing ${#copies[@]} copies of an install into $prefix that was stopped before it began to replace the program"
    rm -f -- "${copies[@]}"
  fi
  rm -f "$plan"
}

# What stopped runs left: their moves are finished, their copies of an install that never began to move
# are removed, and so are their stages, whose runs are gone.
if [ -d "$prefix" ]; then
  lock_prefix
  if [ -f "$journal" ]; then
    echo "install: an earlier install into $prefix was stopped while the new program took its place; finishing it"
    finish_moves
    echo "install: the unfinished install into $prefix is finished"
  fi
  remove_copies
fi
for old in "$temp_root"/lumetra-install.*; do
  [ -d "$old" ] && [ -O "$old" ] || continue
  owner=$(cat "$old/owner" 2>/dev/null || true)
  if [ -n "$owner" ]; then
    # A run still going keeps its stage.
    grep -qs 'install\.sh' "/proc/$owner/cmdline" && continue
  elif [ -z "$(find "$old" -maxdepth 0 -mmin +1)" ]; then
    continue # made this minute: its run may not have named itself yet
  fi
  rm -rf -- "$old"
done

if [ ! -x "$build/nsishost" ] || [ ! -f "$build/lib/dirguard.so" ] || [ ! -x "$build/lumetra_T" ] ||
   [ ! -f "$build/cmake_install.cmake" ]; then
  echo "install: no complete build in $build (build it with scripts/run.sh, or set LUMETRA_BUILD_DIR)" >&2
  exit 1
fi

# The program is laid out in a folder of its own first, so that its size is known before PREFIX is
# touched and before a running program is ended.
work=$(mktemp -d "$temp_root/lumetra-install.XXXXXX")
echo $$ >"$work/owner"
stage="$work/root"
made=()
unfinished="the install into $prefix is unfinished; run scripts/install.sh \"$prefix\" again to finish it"
cleanup() {
  rm -rf "$work"
  # PREFIX is another run's until this one holds it.
  [ "$locked" = 1 ] || return 0
  # Once the journal is in place, the copies stay with it for the next run to finish with.
  if [ -f "$journal" ]; then
    echo "install: $unfinished" >&2
  else
    if [ ${#made[@]} -gt 0 ]; then rm -f "${made[@]}"; fi
    rm -f "$plan"
  fi
}
stopped() {
  trap - EXIT
  if [ "$locked" = 1 ] && [ -f "$journal" ]; then
    echo "install: stopped by SIG$1 while the new program took its place" >&2
  else
    echo "install: stopped by SIG$1: the install into $prefix is unfinished; the program there is kept as it was" >&2
  fi
  cleanup
  exit "$2"
}
trap cleanup EXIT
trap 'stopped INT 130' INT
trap 'stopped TERM 143' TERM
trap 'stopped HUP 129' HUP

# The build's install rules, run on a copy of its install script whose list of installed files goes into
# the stage's folder rather than the build's: the build may be a folder this user can only read.
sed 's|^\(file(WRITE "\).*\(/${CMAKE_INSTALL_MANIFEST}"\)|\1${LUMETRA_INSTALL_MANIFEST_DIR}\2|' \
  "$build/cmake_install.cmake" >"$work/cmake_install.cmake"
if ! log=$(cmake -DCMAKE_INSTALL_PREFIX="$stage" -DLUMETRA_INSTALL_MANIFEST_DIR="$work" \
             -P "$work/cmake_install.cmake" 2>&1); then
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
mkdir -p "$prefix"
lock_prefix
( cd "$stage" && find . -mindepth 1 -type d ) | while IFS= read -r d; do mkdir -p "$prefix/$d"; done
mapfile -t files < <(cd "$stage" && find . -mindepth 1 ! -type d | sed 's|^\./||')
printf '%s\0' "${files[@]}" >"$plan"
for f in "${files[@]}"; do
  temporary=$(temporary_of "$f")
  made+=("$temporary")
  # Whatever has the name already (a copy an older run left) goes: a link there would be written through.
  rm -f "$temporary"
  if ! err=$(cp -P --preserve=mode,timestamps "$stage/$f" "$temporary" 2>&1); then
    echo "install: ${err#cp: }" >&2
    echo "install: the program could not be copied into $prefix; the installed one is kept as it was" >&2
    exit 1
  fi
done
# Every copy is whole: the journal of the moves is put in place in one step, and from then on the install
# is finished by this run or the next one.
mv -f "$plan" "$journal"
finish_moves
made=()
echo "install: lumetra_T installed in $prefix; start it as $prefix/lumetra_T"
