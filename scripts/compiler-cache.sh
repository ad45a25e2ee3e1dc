# Sourced by the build scripts after they set $top; fills the array
# compiler_cache_args with the cmake arguments that compile through ccache, and
# sets build_jobs to the number of cores this process may use.
#
# When ccache is installed, every compilation goes through it. The base folder is
# the repository, so clones in different folders (a developer's tree and a CI
# clone on the same machine) share cached objects. The cache is ccache's own:
# $CCACHE_DIR when set, else ccache's default (~/.cache/ccache); the first build
# creates it. Without ccache, or when its cache folder cannot be written (ccache
# would then fail every compilation), the arguments clear the launcher, so that a
# build folder configured earlier with ccache uses the plain compiler.
compiler_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null 2>&1; then
    cache_dir=$(ccache --get-config cache_dir 2>/dev/null || true)
    if [[ -n "$cache_dir" ]] && mkdir -p "$cache_dir" 2>/dev/null && [[ -w "$cache_dir" ]]; then
        export CCACHE_BASEDIR="$top"
        compiler_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    else
        echo "The compiler cache ${cache_dir:-(unknown)} cannot be written: building without it."
    fi
fi

# nproc counts only the cores this process may run on (taskset, cgroup cpusets),
# so a build pinned to two cores runs two compilations at a time.
build_jobs=$(nproc)
