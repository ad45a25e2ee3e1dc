#!/usr/bin/env bash
# Builds every fuzz target (fuzz/CMakeLists.txt) with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each one for a bounded
# time on its corpus in build/fuzz/corpus/<target>/ (seeded on the first run).
#
#   scripts/fuzz.sh [seconds per target (default 60)] [target ...]
#
# Inputs that crash, hang or exhaust memory are left in build/fuzz/findings/; once
# the fault is fixed, copy the input to fuzz/regressions/<target>/ so that the test
# suite replays it. Exits non-zero when any target found something.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
"$top/scripts/install-deps.sh"

build="$top/build/fuzz"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVP_FUZZ=ON -DVP_BUILD_TESTS=OFF -DVP_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target fuzz_targets

corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
if [[ ! -e "$corpus/.seeded" ]]; then
    # CFITSIO's tile compressors leak a little; that is no finding of ours.
    ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_seeds" "$corpus"
    touch "$corpus/.seeded"
fi

if (($# == 0)); then
    set -- $(cd "$build/fuzz" && ls fuzz_* | grep -v '^fuzz_seeds$' | sed 's/^fuzz_//')
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$top/fuzz/lsan.supp"
failed=()
for target in "$@"; do
    mkdir -p "$corpus/$target"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1
             -artifact_prefix="$findings/$target-")
    if [[ -f "$top/fuzz/$target.dict" ]]; then
        options+=(-dict="$top/fuzz/$target.dict")
    fi
    echo "== $target: ${seconds} s"
    log="$findings/$target.log"
    folders=("$corpus/$target")
    if [[ -d "$top/fuzz/regressions/$target" ]]; then
        folders+=("$top/fuzz/regressions/$target")  # read, never written to
    fi
    if "$build/fuzz/fuzz_$target" "${options[@]}" "${folders[@]}" >"$log" 2>&1; then
        status=ok
    else
        status=FOUND
        failed+=("$target")
    fi
    executions=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "$target: $status after $executions executions (log: $log)"
done

if ((${#failed[@]} > 0)); then
    echo "Findings in: ${failed[*]} (inputs in $findings)"
    exit 1
fi
