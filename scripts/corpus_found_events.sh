#!/bin/sh
# Writes the list of instrument events the analysis finds over the corpus, for the corpus test that keeps
# them found: scripts/corpus_found_events.sh BUILD_DIR > analysis/search/tests/corpus_found_events.inc
set -eu
build=${1:?usage: corpus_found_events.sh BUILD_DIR [CORPUS_DIR]}
corpus=${2:-$(dirname "$0")/../../shared/corpus}
"$build/tools/sortool/sortool" analyse --score --events "$corpus" |
    awk '/^== / { file = $2; counted = ($0 !~ /\(not counted\)/) }
         /^  inst / && $NF == "found" && counted { printf "{\"%s\", %s, '"'"'%s'"'"'},\n", file, $2, $4 }'
