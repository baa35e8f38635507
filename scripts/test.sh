#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="${LUMETRA_TEST_BUILD_DIR:-$root/build-asan}"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
# The leak check of this compiler's sanitizer runtime can crash at exit while it walks the dynamic TLS
# of libraries a test loaded at run time (the PDF module's); tracking that TLS is switched off, the leak
# check itself stays on.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# A short fuzzing run of the SOR loader (clang, libFuzzer); LUMETRA_FUZZ_SECONDS=0 skips it.
fuzz_seconds=${LUMETRA_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  bash "$root/tools/fuzz.sh" "${build}-fuzz" "$fuzz_seconds"
fi
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
