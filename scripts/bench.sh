#!/usr/bin/env bash
# Builds the benchmark programs in the release configuration and runs each of
# them; arguments are passed on to every program (e.g.
# --benchmark_filter=<regex>, --benchmark_list_tests=true).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
source "$top/scripts/compiler-cache.sh"
source "$top/scripts/release-build.sh"
configure_release_build
cmake --build "$release_build" --target vp_benchmarks --parallel "$build_jobs"
mapfile -t programs <"$release_benchmarks"
for program in "${programs[@]}"; do
    echo "== $(basename "$program")"
    "$program" "$@"
done
