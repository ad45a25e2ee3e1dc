# Sourced by run.sh, bench.sh and test.sh once $top is set: the one way
# the release build in build/release is configured, so that the three never
# build it differently.
#
# configure_release_build (after compiler-cache.sh) runs cmake's configure step
# unless build/release was last configured with the same options (the build
# configures again by itself when a CMakeLists.txt has changed). The release configuration builds the
# application and the benchmark programs (target vp_benchmarks, listed one a
# line in $release_benchmarks).
release_build="$top/build/release"
release_benchmarks="$release_build/benchmark-programs.txt"

configure_release_build() {
    local configure configured
    configure=(-S "$top" -B "$release_build" -G Ninja -DCMAKE_BUILD_TYPE=Release
        "${compiler_cache_args[@]}")
    configured="$release_build/.configured-with"
    if [[ ! -f "$release_build/build.ninja" || "$(cat "$configured" 2>/dev/null)" != "${configure[*]}" ]]; then
        rm -f "$configured"
        cmake "${configure[@]}"
        printf '%s\n' "${configure[*]}" >"$configured"
    fi
}
