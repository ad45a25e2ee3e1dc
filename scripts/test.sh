#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all; then builds the threaded tests
# with ThreadSanitizer and runs them again: those of the USB layer, the drivers
# (USB device layer, cameras, mounts), the ZLK camera library (core, models,
# device), the capture loop, the INDI client, the INDI server, the INDI devices
# and the application's own INDI device (vp_test_folders in tests/CMakeLists.txt).
# Last, it builds the release configuration as run.sh and bench.sh do (the
# application and every benchmark program) and starts each benchmark program once
# to list its cases, so that a program those commands build that no longer builds
# or starts fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
source "$top/scripts/compiler-cache.sh"
source "$top/scripts/sanitizer-compiler.sh"
source "$top/scripts/release-build.sh"
build="$top/build/sanitize"
use_sanitizer_compiler "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVP_SANITIZE=ON \
    "${compiler_cache_args[@]}" "${sanitizer_compiler_args[@]}"
cmake --build "$build" --parallel "$build_jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$build_jobs"

# The ThreadSanitizer build compiles only the threaded tests and what they use.
tsan="$top/build/tsan"
use_sanitizer_compiler "$tsan"
cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVP_TSAN=ON \
    "${compiler_cache_args[@]}" "${sanitizer_compiler_args[@]}"
cmake --build "$tsan" --target vp_tsan_tests --parallel "$build_jobs"
# ThreadSanitizer cannot map its shadow memory under the widest address-space
# randomisation some kernels use; run without it where the system allows that.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    no_aslr=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$top/tests/tsan.supp" \
    "${no_aslr[@]}" ctest --test-dir "$tsan" --output-on-failure --timeout 300 -j "$build_jobs"

# The release build of run.sh and bench.sh. The benchmark programs start as
# bench.sh starts them (without the tests' environment), each listing its cases
# only, which does none of the timed work.
configure_release_build
cmake --build "$release_build" --target velmopilot vp_benchmarks --parallel "$build_jobs"
mapfile -t programs <"$release_benchmarks"
failed=0
for program in "${programs[@]}"; do
    if ! cases=$(env -u QT_QPA_PLATFORM -u ASAN_OPTIONS -u UBSAN_OPTIONS \
        timeout 120 "$program" --benchmark_list_tests=true </dev/null); then
        echo "$(basename "$program") did not start: it failed listing its cases." >&2
        failed=1
    elif [[ -z "$cases" ]]; then
        echo "$(basename "$program") lists no case." >&2
        failed=1
    fi
done
if ((failed)); then
    exit 1
fi
echo "The application and the ${#programs[@]} benchmark programs of the release build build and start."
