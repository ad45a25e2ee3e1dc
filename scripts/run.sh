#!/usr/bin/env bash
# Installs what is missing, builds the application in the release configuration and
# starts it. Arguments are passed on to the application.
#
# A later run skips what an earlier one has done: the check of the packages, while
# the package list, the set-up scripts and the system's package database are as
# they were when the check last passed (installing or removing any package
# changes the database, so a package gone missing is noticed), and the configure
# step, while the build folder was configured with the same options (the build
# configures again by itself when a CMakeLists.txt has changed).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/release-build.sh"
build="$release_build"
mkdir -p "$build"

# True when the stamp exists and is newer than each file named that exists.
up_to_date() {
    local stamp=$1 file
    shift
    [[ -e "$stamp" ]] || return 1
    for file in "$@"; do
        [[ "$stamp" -nt "$file" ]] || return 1
    done
}

checked="$build/.packages-checked"
if ! up_to_date "$checked" "$top/scripts/packages.txt" "$top/scripts/install-deps.sh" \
    "$top/scripts/install-udev-rules.sh" "$top/scripts/udev/60-velmopilot.rules" \
    /var/lib/dpkg/status; then
    "$top/scripts/install-deps.sh"
    touch "$checked"
fi

source "$top/scripts/compiler-cache.sh"
configure_release_build
cmake --build "$build" --target velmopilot --parallel "$build_jobs"
exec "$build/app/velmopilot" "$@"
