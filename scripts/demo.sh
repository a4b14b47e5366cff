#!/usr/bin/env bash
# Installs what is missing, builds the libraries in Release and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROJECT_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target vorlane_demo
exec "$build/bin/vorlane_demo" "$@"
