# Sourced by the build scripts after they set $top; fills the array
# compiler_cache_args with the cmake arguments that compile through ccache.
#
# When ccache is installed, every compilation goes through it. The base folder is
# the repository, so clones in different folders (a developer's tree and a CI
# clone on the same machine) share cached objects. The cache is ccache's own:
# $CCACHE_DIR when set, else ccache's default (~/.cache/ccache); the first build
# creates it. Without ccache the arguments are empty and nothing changes.
compiler_cache_args=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$top"
    compiler_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
