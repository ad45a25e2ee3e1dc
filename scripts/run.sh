#!/usr/bin/env bash
# Installs what is missing, builds the application in the release configuration and
# starts it. Arguments are passed on to the application.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
source "$top/scripts/compiler-cache.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release "${compiler_cache_args[@]}"
cmake --build "$top/build/release" --target velmopilot --parallel "$build_jobs"
exec "$top/build/release/app/velmopilot" "$@"
