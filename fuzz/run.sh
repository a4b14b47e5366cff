#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [seconds per target, default 60] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
seconds=${1:-60}
shift || true
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPROJECT_TESTS=OFF -DPROJECT_FUZZ=ON
cmake --build "$build" --parallel "$(nproc)"
shopt -s nullglob
targets=("$build"/bin/*_fuzz)
[[ $# -gt 0 ]] && targets=("${@/#/$build/bin/}")
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/corpus/$name"
  echo "== $name (${seconds}s)"
  if [[ -d "$seeds" ]]; then
    "$t" -max_total_time="$seconds" -rss_limit_mb=2048 "$corpus" "$seeds"
  else
    "$t" -max_total_time="$seconds" -rss_limit_mb=2048 "$corpus"
  fi
done
