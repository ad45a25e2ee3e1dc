# Sourced by the test script after compiler-cache.sh. The sanitizer builds use
# clang where it is installed (scripts/packages.txt lists it): it compiles the
# instrumented test programs in a little over half the time GCC takes, which is
# most of a test run on a small machine. Without clang they use the default
# compiler.
#
# use_sanitizer_compiler <build folder> fills sanitizer_compiler_args with the
# compiler arguments for cmake, and empties a build folder that was configured
# with another compiler (cmake cannot switch compilers in place).
use_sanitizer_compiler() {
    local folder=$1 c_compiler cxx_compiler cached
    if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
        c_compiler=$(command -v clang)
        cxx_compiler=$(command -v clang++)
    else
        c_compiler=$(command -v cc)
        cxx_compiler=$(command -v c++)
    fi
    sanitizer_compiler_args=(-DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler")
    if [[ -f "$folder/CMakeCache.txt" ]]; then
        cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$folder/CMakeCache.txt")
        if [[ "$cached" != "$cxx_compiler" ]]; then
            echo "$folder was configured with $cached: starting it afresh with $cxx_compiler."
            rm -rf "$folder"
        fi
    fi
}
