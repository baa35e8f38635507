#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in BUILD_DIR and fuzzes each named
# one (all of them without names) for SECONDS, seeded with the inputs kept beside each target in the
# repository (and, for the SOR readers, the real files of ../shared/corpus). Exits non-zero when a fuzzer
# finds a crash, a leak, a timeout or undefined behaviour; the input that did it is left in
# BUILD_DIR/fuzz-artifacts/TARGET/.
#
#   tools/fuzz.sh BUILD_DIR [SECONDS] [TARGET...] [--report] [--parallel] [--seed=N]
#
#   SECONDS     per target (default 60); CXX=clang++-14 by default
#   --report    one line per target: executions, executions per second, coverage (features), new corpus
#               inputs, crashes
#   --parallel  runs the targets at the same time (each for SECONDS)
#   --seed=N    the fuzzers' random seed: with a fresh BUILD_DIR a run mutates the same inputs in the same
#               order as any other run with that seed, so a slower machine explores a part of what a faster
#               one did (without it every run draws a new seed)
#
# Targets: fuzz_sor_load (the SOR loader), fuzz_sor_analyse (load, analysis, event measurement, save),
# fuzz_ini (the ini reader, the instrument records read from it and the desktop's files in ini form: batch
# lists, Model.ini, the save-as setup, print templates), fuzz_pdf_traces (traces embedded in
# PDF documents), fuzz_remote_requests (the remote requests of rapihost), fuzz_board_answers (measT44
# connecting and measuring on a simulated board whose answers come from the input).
set -euo pipefail

all_targets=(fuzz_sor_load fuzz_sor_analyse fuzz_ini fuzz_pdf_traces fuzz_remote_requests fuzz_board_answers)
usage="usage: tools/fuzz.sh BUILD_DIR [SECONDS] [TARGET...] [--report] [--parallel] [--seed=N]
Builds the fuzz targets with clang in BUILD_DIR and fuzzes each named one (all without names) for SECONDS
(default 60).
  --report    executions, executions per second, features, new inputs and crashes per target
  --parallel  runs the targets at the same time
  --seed=N    the fuzzers' random seed (without it every run draws a new one)
Targets: ${all_targets[*]}"
usage_status=2
report=0
parallel=0
seed_arg=()
positional=()
for a in "$@"; do
    case "$a" in
        --help | -h)
            echo "$usage"
            exit 0 ;;
        --report) report=1 ;;
        --parallel) parallel=1 ;;
        --seed=*)
            if [[ ! ${a#--seed=} =~ ^[0-9]+$ ]]; then
                echo "fuzz.sh: --seed ${a#--seed=}: is not a number" >&2
                exit $usage_status
            fi
            seed_arg=(-seed="${a#--seed=}") ;;
        -?*)
            printf 'fuzz.sh: unknown option %s\n%s\n' "$a" "$usage" >&2
            exit $usage_status ;;
        *) positional+=("$a") ;;
    esac
done
if [[ ${#positional[@]} -lt 1 ]]; then
    echo "$usage" >&2
    exit $usage_status
fi
build=${positional[0]}
seconds=60
targets=()
if [[ ${#positional[@]} -ge 2 ]]; then
    if [[ ${positional[1]} =~ ^[0-9]+$ ]]; then
        seconds=${positional[1]}
        targets=("${positional[@]:2}")
    else
        targets=("${positional[@]:1}")
    fi
fi
[[ ${#targets[@]} -eq 0 ]] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
    if [[ ! " ${all_targets[*]} " == *" $t "* ]]; then
        echo "fuzz.sh: unknown target $t (known: ${all_targets[*]})" >&2
        exit $usage_status
    fi
done
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${LUMETRA_CORPUS_DIR:-$root/../shared/corpus}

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
cmake --build "$build" --target "${targets[@]}"

# The seed files of a target, copied into one folder.
seed_target() {
    local t=$1 dir=$2 n=0
    local -a sources
    case "$t" in
        fuzz_sor_load) sources=("$corpus" "$root/common/trace/fuzz/seeds") ;;
        fuzz_sor_analyse) sources=("$corpus" "$root/common/trace/fuzz/seeds" "$root/analysis/autoan/fuzz/seeds") ;;
        fuzz_ini) sources=("$root/desktop/fuzz/seeds" "$root/sim/board/profiles") ;;
        fuzz_pdf_traces) sources=("$root/desktop/pdfbind/fuzz/seeds") ;;
        fuzz_remote_requests) sources=("$root/links/rapihost/fuzz/seeds") ;;
        fuzz_board_answers) sources=("$root/engine/measT44/fuzz/seeds") ;;
    esac
    rm -rf "$dir"
    mkdir -p "$dir"
    while IFS= read -r -d '' f; do
        case "$t" in
            fuzz_sor_*) [[ ${f,,} == *.sor ]] || continue ;;
            fuzz_ini) [[ ${f,,} == *.ini || ${f,,} == *.rfl ]] || continue ;;
        esac
        cp "$f" "$dir/seed-$n"
        n=$((n + 1))
    done < <(find "${sources[@]}" -type f -print0 2>/dev/null)
    echo "$n"
}

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

run_target() {
    local t=$1
    local seeds="$build/fuzz-seeds/$t" work="$build/fuzz-work/$t" artifacts="$build/fuzz-artifacts/$t"
    local log="$build/fuzz-logs/$t.log"
    # A seeded run starts from the seeds alone, as it would on a fresh machine.
    [[ ${#seed_arg[@]} -gt 0 ]] && rm -rf "$work"
    mkdir -p "$work" "$artifacts" "$build/fuzz-logs"
    local n
    n=$(seed_target "$t" "$seeds")
    local exe
    exe=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
    echo "fuzz.sh: $t: $n seed files, fuzzing for $seconds s"
    local status=0
    "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "${seed_arg[@]}" \
        -artifact_prefix="$artifacts/" "$work" "$seeds" >"$log" 2>&1 || status=$?
    echo "$status" >"$log.status"
    if [[ $status -ne 0 ]]; then
        tail -n 40 "$log" >&2
        echo "fuzz.sh: $t failed (exit $status); inputs in $artifacts" >&2
    fi
    return "$status"
}

report_line() {
    local t=$1 log="$build/fuzz-logs/$1.log"
    local execs rate added ft crashes slow
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
    ft=$(grep -oE ' ft: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
    # Failures only: a slow input (slow-unit-*) is kept for a look but is none.
    crashes=$(find "$build/fuzz-artifacts/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) 2>/dev/null | wc -l)
    slow=$(find "$build/fuzz-artifacts/$t" -type f -name 'slow-unit-*' 2>/dev/null | wc -l)
    printf '%-22s executions %s, %s/s, features %s, new inputs %s, crashes %s%s\n' "$t" "${execs:-?}" \
        "${rate:-?}" "${ft:-?}" "${added:-?}" "$crashes" "$([[ $slow -gt 0 ]] && echo " ($slow slow units)")"
}

failed=0
if [[ $parallel -eq 1 ]]; then
    pids=()
    for t in "${targets[@]}"; do
        run_target "$t" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
else
    for t in "${targets[@]}"; do run_target "$t" || failed=1; done
fi
if [[ $report -eq 1 ]]; then
    for t in "${targets[@]}"; do report_line "$t"; done
fi
if [[ $failed -ne 0 ]]; then
    exit 1
fi
echo "fuzz.sh: no failure found"
