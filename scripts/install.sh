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

# The entries of a plan or journal, each a path below PREFIX; a list naming anything else (an absolute
# path, a "..", an empty name) is not acted on: it was not written by this script.
read_list() {
  local list=$1 f
  local -n entries=$2
  entries=()
  mapfile -d '' -t entries <"$list"
  for f in "${entries[@]}"; do
    case "/$f/" in
      //*|*/../*|*/./*|*//*)
        echo "install: $list names a file outside $prefix (\"$f\"); it was not written by this script, so nothing was changed: remove it yourself once no install into $prefix is running" >&2
        exit 1 ;;
    esac
  done
}

# What stands where the file of `$1` (below PREFIX) is to go, in a phrase; nothing when the place is free
# or holds a file (or link) that a move replaces.
in_the_way_of_file() {
  local target="$prefix/$1"
  local n
  if [ -d "$target" ] && [ ! -L "$target" ]; then
    n=$(find "$target" -mindepth 1 -maxdepth 1 | wc -l)
    case "$n" in
      0) printf 'an empty folder' ;;
      1) printf 'a folder (holding 1 entry)' ;;
      *) printf 'a folder (holding %s entries)' "$n" ;;
    esac
  fi
}

# What stands at one of the installer's own working names (the plan, the journal, a copy's .~NAME.new), in a
# phrase, when it is not what the installer itself leaves there (a plain file, or a copy of one of the
# program's links): the installer writes, moves and removes these names, so it follows no link there and
# enters no folder; nothing when the name is free or holds a plain file.
foreign_at() {
  local name=$1 n
  if [ -L "$name" ]; then
    printf 'a link to %s' "$(readlink -- "$name")"
  elif [ -d "$name" ]; then
    n=$(find "$name" -mindepth 1 -maxdepth 1 | wc -l)
    case "$n" in
      0) printf 'an empty folder' ;;
      1) printf 'a folder (holding 1 entry)' ;;
      *) printf 'a folder (holding %s entries)' "$n" ;;
    esac
  elif [ -e "$name" ] && [ ! -f "$name" ]; then
    printf 'no plain file'
  fi
}
working_name_in_way() { # name, phrase: says why the name cannot be used
  echo "install: $1 is $2 where the installer keeps its own working file; the installer follows no link and enters no folder there: move it away and run scripts/install.sh \"$prefix\" again" >&2
}
# The plan and the journal: a link or folder under either stops the run before it reads or writes them.
check_lists() {
  local name way stopped=0
  for name in "$plan" "$journal"; do
    way=$(foreign_at "$name")
    if [ -n "$way" ]; then working_name_in_way "$name" "$way"; stopped=1; fi
  done
  if [ "$stopped" = 1 ]; then
    echo "install: nothing was installed, the program in $prefix is kept as it was" >&2
    exit 1
  fi
}

# Disk writes reach the disk before what depends on them: a rename of a copy not yet written out can
# leave an empty file after a power cut.
flush() { sync -- "$@"; }

# The moves a journal lists that are not made yet; the journal goes once all are made.
finish_moves() {
  local f temporary way
  local -a moves=() folders=()
  read_list "$journal" moves
  # A folder standing where a file goes stops the moves before they begin, saying so: each later run
  # would fail at the same place.
  for f in "${moves[@]}"; do
    temporary=$(temporary_of "$f")
    # A folder is never a copy this script made (a link may be: the copy of one of the program's links,
    # moved as it is, never followed).
    if [ -d "$temporary" ] && [ ! -L "$temporary" ]; then
      working_name_in_way "$temporary" "$(foreign_at "$temporary")"
      echo "install: the unfinished install into $prefix is kept as it is" >&2
      exit 1
    fi
    if [ -e "$temporary" ] || [ -L "$temporary" ]; then
      way=$(in_the_way_of_file "$f")
      if [ -n "$way" ]; then
        echo "install: $prefix/$f is $way where the program's file goes; move it away and run scripts/install.sh \"$prefix\" again to finish the install" >&2
        exit 1
      fi
    fi
  done
  for f in "${moves[@]}"; do
    temporary=$(temporary_of "$f")
    if [ -e "$temporary" ] || [ -L "$temporary" ]; then
      mv -f -T "$temporary" "$prefix/$f"
      folders+=("$(dirname "$prefix/$f")")
    fi
  done
  if [ ${#folders[@]} -gt 0 ]; then flush "${folders[@]}"; fi
  rm -f "$journal"
}

# The copies a plan names that are still there, and the plan: what a run stopped before its journal left.
remove_copies() {
  [ -f "$plan" ] || return 0
  local f temporary
  local -a copies=() planned=()
  read_list "$plan" planned
  for f in "${planned[@]}"; do
    temporary=$(temporary_of "$f")
    if [ -d "$temporary" ] && [ ! -L "$temporary" ]; then
      working_name_in_way "$temporary" "$(foreign_at "$temporary")"
      echo "install: nothing was installed, the program in $prefix is kept as it was" >&2
      exit 1
    fi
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
  check_lists
  if [ -f "$journal" ]; then
    echo "install: an earlier install into $prefix was stopped while the new program took its place; finishing it"
    finish_moves
    echo "install: the unfinished install into $prefix is finished"
  fi
  remove_copies
fi
# A stage is this script's when it holds the marker a run writes first, owned by this user, naming the run
# by its process id and the time the system started that process (a process id alone may be another
# program's by now). The script's own name plays no part: a copy of it under another name is a run too.
stage_marker=".lumetra-install-stage"
run_id() { # the start time of process $1, from /proc/PID/stat (after the name, which may hold anything)
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  awk '{ print $20 }' <<<"$stat"
}
for old in "$temp_root"/lumetra-install.*; do
  [ -d "$old" ] && [ ! -L "$old" ] && [ -O "$old" ] || continue
  marker="$old/$stage_marker"
  [ -f "$marker" ] && [ ! -L "$marker" ] && [ -O "$marker" ] || continue
  read -r kind pid started <"$marker" || true
  [ "$kind" = lumetra-install-stage ] && [[ "$pid" =~ ^[0-9]+$ ]] && [ -n "$started" ] || continue
  # A run still going keeps its stage.
  [ "$(run_id "$pid" || true)" = "$started" ] && continue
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
echo "lumetra-install-stage $$ $(run_id $$)" >"$work/$stage_marker"
stage="$work/root"
made=()
wrote_plan=0
unfinished="the install into $prefix is unfinished; run scripts/install.sh \"$prefix\" again to finish it"
cleanup() {
  rm -rf "$work"
  # PREFIX is another run's until this one holds it.
  [ "$locked" = 1 ] || return 0
  # Once the journal is in place, the copies stay with it for the next run to finish with.
  if [ -f "$journal" ] && [ ! -L "$journal" ]; then
    echo "install: $unfinished" >&2
  else
    if [ ${#made[@]} -gt 0 ]; then rm -f "${made[@]}"; fi
    # Only a plan of this run's: what else has the name is the user's, named in the refusal.
    if [ "$wrote_plan" = 1 ]; then rm -f "$plan"; fi
  fi
}
stopped() {
  trap - EXIT
  if [ "$locked" = 1 ] && [ -f "$journal" ] && [ ! -L "$journal" ]; then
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
# Every place a folder or file of the program goes is checked before the running program is ended and
# before anything moves: a folder where a file goes would stop the moves half way, a file where a folder
# goes the first mkdir.
mapfile -t folders < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||')
mapfile -t files < <(cd "$stage" && find . -mindepth 1 ! -type d | sed 's|^\./||')
blocked=0
for d in "${folders[@]}"; do
  target="$prefix/$d"
  if { [ -e "$target" ] || [ -L "$target" ]; } && [ ! -d "$target" ]; then
    what="a file"
    [ -L "$target" ] && what="a link to $(readlink -- "$target")"
    echo "install: $target is $what where the program's folder goes" >&2
    blocked=1
  fi
done
for f in "${files[@]}"; do
  way=$(in_the_way_of_file "$f")
  if [ -n "$way" ]; then
    echo "install: $prefix/$f is $way where the program's file goes" >&2
    blocked=1
  fi
done
# The working names are free or hold plain files (copies an older run left, replaced): what else stands
# there is no copy of this script's.
working_names_free() {
  local name way
  for name in "$plan" "$journal"; do
    way=$(foreign_at "$name")
    if [ -n "$way" ]; then working_name_in_way "$name" "$way"; blocked=1; fi
  done
  for f in "${files[@]}"; do
    name=$(temporary_of "$f")
    way=$(foreign_at "$name")
    if [ -n "$way" ]; then working_name_in_way "$name" "$way"; blocked=1; fi
  done
}
working_names_free
if [ "$blocked" = 1 ]; then
  echo "install: move what is named above out of the way and run the install again; nothing was installed, the program in $prefix is kept as it was" >&2
  exit 1
fi
if ! "$build/nsishost" -DPREFIX="$prefix" "$root/installer/scripts/desktop.nsh"; then
  echo "install: $prefix cannot take the program (see the box above); nothing was installed" >&2
  exit 1
fi
mkdir -p "$prefix"
lock_prefix
# Held now: the names are looked at again, for a PREFIX made since the first look or changed meanwhile.
working_names_free
if [ "$blocked" = 1 ]; then
  echo "install: move what is named above out of the way and run the install again; nothing was installed, the program in $prefix is kept as it was" >&2
  exit 1
fi
for d in "${folders[@]}"; do mkdir -p "$prefix/$d"; done
# Written only as a new file (noclobber): never through a name that has appeared since.
rm -f -- "$plan"
(set -C; printf '%s\0' "${files[@]}" >"$plan")
wrote_plan=1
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
# Every copy is whole and on the disk, with the folders that name them: the journal of the moves is put in
# place in one step, and from then on the install is finished by this run or the next one.
# (A link's copy is written with its folder; following it could reach a copy not yet in its place.)
to_flush=("$plan" "$prefix")
for d in "${folders[@]}"; do to_flush+=("$prefix/$d"); done
for temporary in "${made[@]}"; do [ -L "$temporary" ] || to_flush+=("$temporary"); done
flush "${to_flush[@]}"
mv -f -T "$plan" "$journal"
flush "$prefix"
finish_moves
made=()
echo "install: lumetra_T installed in $prefix; start it as $prefix/lumetra_T"
