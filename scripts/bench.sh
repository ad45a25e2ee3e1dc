#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
source "$top/scripts/compiler-cache.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${compiler_cache_args[@]}"
cmake --build "$build" --parallel "$build_jobs"
shopt -s nullglob
for program in "$build"/bench/bench_*; do
    [[ -x "$program" ]] || continue
    echo "== $(basename "$program")"
    "$program" "$@"
done
