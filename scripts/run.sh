#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the application.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$top/build/release"
app="$top/build/release/app/velmopilot"
if [[ -x "$app" ]]; then
    exec "$app" "$@"
fi
echo "The application window is not built yet; the libraries and tests built fine."
