#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
usage="usage: scripts/test.sh
Builds everything with the sanitizers into build-asan/ (LUMETRA_TEST_BUILD_DIR names another) and runs every test."
case "${1:-}" in
  --help|-h) echo "$usage"; exit 0 ;;
esac
# Anything else given is a mistake, refused before the long build starts.
if [ $# -gt 0 ]; then
  case "$1" in
    -?*) printf 'test: unknown option %s\n%s\n' "$1" "$usage" >&2 ;;
    *) printf 'test: takes no arguments: %s\n%s\n' "$1" "$usage" >&2 ;;
  esac
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="${LUMETRA_TEST_BUILD_DIR:-$root/build-asan}"
jobs=$(nproc)
# The benchmarks are built by the normal build and run by hand; the test build leaves them out.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_SANITIZE=ON -DLUMETRA_BENCH=OFF >/dev/null
# Two jobs more than cores, as ninja's own default: a compile that waits on the disk, or on its share of a
# core that other work is using, leaves no core idle.
cmake --build "$build" -j "$((jobs + 2))"
# The leak check of this compiler's sanitizer runtime can crash at exit while it walks the dynamic TLS
# of libraries a test loaded at run time (the PDF module's); tracking that TLS is switched off, the leak
# check itself stays on.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# Short fuzzing runs (clang, libFuzzer): the SOR loader 60 s, then the other readers 30 s each, side by side.
# LUMETRA_FUZZ_SECONDS shares its seconds out in the same proportion (two parts to the loader, one to each
# other target); 0 skips the fuzzing. The seed is fixed so that a run here retraces what a run elsewhere did
# (LUMETRA_FUZZ_SEED picks another).
fuzz_others=(fuzz_sor_analyse fuzz_ini fuzz_pdf_traces fuzz_remote_requests fuzz_board_answers)
if [ -z "${LUMETRA_FUZZ_SECONDS:-}" ]; then
  fuzz_loader=60
  fuzz_other=30
else
  fuzz_share=$(( LUMETRA_FUZZ_SECONDS / (2 + ${#fuzz_others[@]}) ))
  fuzz_loader=$(( LUMETRA_FUZZ_SECONDS > 0 && fuzz_share == 0 ? LUMETRA_FUZZ_SECONDS : 2 * fuzz_share ))
  fuzz_other=$fuzz_share
fi
if [ "$fuzz_loader" -gt 0 ]; then
  bash "$root/tools/fuzz.sh" "${build}-fuzz" "$fuzz_loader" fuzz_sor_load --seed="${LUMETRA_FUZZ_SEED:-1}"
fi
if [ "$fuzz_other" -gt 0 ]; then
  bash "$root/tools/fuzz.sh" "${build}-fuzz" "$fuzz_other" "${fuzz_others[@]}" --parallel --seed="${LUMETRA_FUZZ_SEED:-1}"
fi
# Many tests spend their time waiting on the programs, simulators and X servers they start: twice as
# many tests as cores keep the cores busy. The sanitizer's allocator keeps the memory it has freed
# rather than handing it back every few seconds and faulting it in again (page faults are most of the
# tests' system time); the checks are the same.
export ASAN_OPTIONS=$ASAN_OPTIONS:allocator_release_to_os_interval_ms=-1
ctest --test-dir "$build" -j "$((jobs * 2))" --output-on-failure --timeout 600
