#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/<name>.cpp) as libFuzzer programs with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a
# bounded time from its seeds in tests/fuzz/seeds/<name>/, with the dictionary
# tests/fuzz/<name>.dict where there is one.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target names, default all]
#
# Inputs that make a target fail are written to build/fuzz/failures/<name>/.
# Once the fault is fixed, copy each such input to tests/fuzz/regressions/<name>/:
# the test suite replays those on every run. The corpus grown meanwhile stays in
# build/fuzz/corpus/<name>/ and seeds the next run.
#
# fits_split compares the FITS check with the library: with VP_FUZZ_FINDINGS set
# to a folder, it keeps each difference there (and a log of when it found it)
# and fuzzes on instead of stopping at the first (tests/fuzz/support/FindingLog.h).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    for source in "$top"/tests/fuzz/*.cpp; do
        name=$(basename "$source" .cpp)
        [[ "$name" == ReplayMain ]] || targets+=("$name")
    done
fi

build="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVP_SANITIZE=ON -DVP_FUZZ=ON -DVP_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$top/tests/fuzz/lsan.supp"
failed=()
for name in "${targets[@]}"; do
    echo "== fuzz_$name for ${seconds}s"
    corpus="$build/corpus/$name"
    failures="$build/failures/$name"
    mkdir -p "$corpus" "$failures"
    seeds=()
    [[ -d "$top/tests/fuzz/seeds/$name" ]] && seeds+=("$top/tests/fuzz/seeds/$name")
    [[ -d "$top/tests/fuzz/regressions/$name" ]] && seeds+=("$top/tests/fuzz/regressions/$name")
    options=()
    [[ -f "$top/tests/fuzz/$name.dict" ]] && options+=(-dict="$top/tests/fuzz/$name.dict")
    if ! "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        "${options[@]}" -artifact_prefix="$failures/" "$corpus" "${seeds[@]}"; then
        failed+=("$name")
    fi
done

if ((${#failed[@]} > 0)); then
    echo "fuzz targets that failed: ${failed[*]} (inputs in $build/failures/)"
    exit 1
fi
echo "no failures"
