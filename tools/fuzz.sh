#!/usr/bin/env bash
# Builds the SOR load fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in BUILD_DIR and fuzzes it
# for SECONDS, seeded with the real files of ../shared/corpus (and the small files of our own layout kept in
# common/trace/fuzz/seeds: nested traces, monitoring and vendor blocks). Exits non-zero when the fuzzer finds a crash,
# a leak, a timeout or undefined behaviour; the input that did it is left in BUILD_DIR/fuzz-artifacts/.
#
#   tools/fuzz.sh BUILD_DIR [SECONDS]        (SECONDS defaults to 60; CXX=clang++-14 by default)
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 64
fi
build=$1
seconds=${2:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${LUMETRA_CORPUS_DIR:-$root/../shared/corpus}

if [[ ! -d "$corpus" ]] || ! find "$corpus" -type f -iname '*.sor' -print -quit | grep -q .; then
    echo "fuzz.sh: no seed corpus of SOR files at $corpus; fuzzing skipped"
    exit 0
fi

cxx=${CXX:-}
if [[ -z "$cxx" ]]; then
    for c in clang++-14 clang++; do
        if command -v "$c" >/dev/null; then cxx=$c; break; fi
    done
fi
if [[ -z "$cxx" ]]; then
    echo "fuzz.sh: clang++ not found" >&2
    exit 1
fi

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DLUMETRA_FUZZ=ON -DLUMETRA_SANITIZE=ON -DLUMETRA_TESTS=OFF -DLUMETRA_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_sor_load

seeds="$build/fuzz-seeds"
work="$build/fuzz-work"
artifacts="$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$work" "$artifacts"
n=0
while IFS= read -r -d '' f; do
    cp "$f" "$seeds/seed-$n.sor"
    n=$((n + 1))
done < <(find "$corpus" "$root/common/trace/fuzz/seeds" -type f -iname '*.sor' -print0 2>/dev/null)
echo "fuzz.sh: $n seed files, fuzzing for $seconds s"

target=$(find "$build" -type f -name fuzz_sor_load -perm -u+x | head -n 1)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
status=0
"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$seeds" || status=$?
if [[ $status -ne 0 ]]; then
    echo "fuzz.sh: the fuzzer failed (exit $status); inputs in $artifacts" >&2
    exit "$status"
fi
echo "fuzz.sh: no failure found"
