#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (all, or those given by name).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROJECT_TESTS=OFF -DPROJECT_BENCH=ON
cmake --build "$build" --parallel "$(nproc)"
shopt -s nullglob
benches=("$build"/bin/*_bench)
[[ $# -gt 0 ]] && benches=("${@/#/$build/bin/}")
for b in "${benches[@]}"; do
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
