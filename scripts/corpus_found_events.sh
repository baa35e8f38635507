#!/usr/bin/env bash
# Writes the list of instrument events and fibre ends the analysis finds over the corpus, for the corpus test
# that keeps them found. The list is written through a temporary file renamed over it only when whole, and a
# listed line the new list lacks stops the run unless --drop says it may go.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list="$root/analysis/search/tests/corpus_found_events.inc"
usage="usage: scripts/corpus_found_events.sh [--output FILE] [--drop] BUILD_DIR [CORPUS_DIR]
Analyses every SOR file of the corpus (default: ../shared/corpus beside the sources) with BUILD_DIR's
sortool and writes the instrument events and fibre ends it finds to FILE (default:
analysis/search/tests/corpus_found_events.inc; - for standard output). Nothing is written when sortool is
missing or fails, or when a line of FILE would be dropped: --drop lets the lines go (each is named).
Exit codes: 0 written; 1 not written; 2 usage."

fail() { printf 'corpus_found_events: %s\n' "$1" >&2; exit 1; }
refuse() { printf 'corpus_found_events: %s\n%s\n' "$1" "$usage" >&2; exit 2; }

out=$list
drop=0
operands=()
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) echo "$usage"; exit 0 ;;
    --drop) drop=1 ;;
    --output|-o)
      [ $# -ge 2 ] || refuse "$1 needs a file"
      out=$2
      shift ;;
    --output=*) out=${1#--output=} ;;
    --) shift; operands+=("$@"); break ;;
    -?*) refuse "unknown option $1" ;;
    *) operands+=("$1") ;;
  esac
  shift
done
[ ${#operands[@]} -ge 1 ] || refuse "no build folder given"
[ ${#operands[@]} -le 2 ] || refuse "too many arguments: ${operands[2]}"
[ -n "$out" ] || refuse "--output needs a file"
build=${operands[0]}
corpus=${operands[1]:-$root/../shared/corpus}

sortool="$build/tools/sortool/sortool"
[ -x "$sortool" ] && [ -f "$sortool" ] || fail "$sortool: no such program (build sortool first)"
[ -d "$corpus" ] || fail "$corpus: no such folder"
if [ "$out" != - ]; then
  # "> FILE" has emptied the list before the script runs: the lines it held can no longer be kept.
  if [ /dev/stdout -ef "$out" ]; then
    fail "standard output is $out: the shell emptied it (restore it, e.g. git checkout -- FILE); run without '>', the script writes the list itself"
  fi
  # The list is a file: a folder given for it would take the temporary in and keep nothing of the list.
  case "$out" in */) fail "$out: names a folder, not the list file: nothing written" ;; esac
  [ ! -d "$out" ] || fail "$out: is a folder, not the list file: nothing written"
  [ ! -e "$out" ] || [ -f "$out" ] || fail "$out: is not a regular file: nothing written"
  [ -d "$(dirname "$out")" ] || fail "$(dirname "$out"): no such folder"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corpus_found_events.XXXXXX")
tmp=
trap 'rm -rf "$work"; [ -z "$tmp" ] || rm -f "$tmp"' EXIT
status=0
"$sortool" analyse --score --events "$corpus" >"$work/listing" 2>"$work/errors" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/errors" >&2
  fail "sortool ended with status $status: nothing written"
fi
grep -q '^all ' "$work/listing" || fail "sortool's listing has no summary: nothing written"

# A name is the whole rest of its header line (it may hold spaces), and it and the code go into C++ literals:
# backslashes and quotes are escaped there.
awk 'function lit(s,  out, i, c) {
       for (i = 1; i <= length(s); i++) { c = substr(s, i, 1); out = out (c ~ /[\\"\047]/ ? "\\" : "") c }
       return out }
     /^== / { file = substr($0, 4); counted = (file !~ / \(not counted\)$/)
              sub(/ \(not counted\)$/, "", file); sub(/ not loaded$/, "", file) }
     /^  inst / && $NF == "found" && counted { printf "{\"%s\", %s, \047%s\047},\n", lit(file), $2, lit($4) }
     /^  end / && $5 == "found" && counted { printf "{\"%s\", %s, \047%s\047, true},\n", lit(file), $2, lit($4) }' \
  "$work/listing" >"$work/list"
[ -s "$work/list" ] || fail "no event found: nothing written"

if [ "$out" = - ]; then
  cat "$work/list"
  exit 0
fi
if [ -f "$out" ]; then
  grep -Fxv -f "$work/list" "$out" >"$work/dropped" || true
  if [ -s "$work/dropped" ]; then
    while IFS= read -r line; do printf 'corpus_found_events: no longer found: %s\n' "$line" >&2; done <"$work/dropped"
    [ "$drop" -eq 1 ] || fail "$(wc -l <"$work/dropped") listed lines no longer found: nothing written (--drop lets them go)"
  fi
fi
tmp=$(mktemp "$out.XXXXXX")
cat "$work/list" >"$tmp"
[ ! -f "$out" ] || chmod --reference="$out" "$tmp"
mv -f -T "$tmp" "$out"
tmp=
printf 'corpus_found_events: %s: %s lines\n' "$out" "$(wc -l <"$out")" >&2
