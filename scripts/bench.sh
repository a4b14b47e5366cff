#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (all, or those given by name).
# With BENCH_BEFORE=<source tree> (for example a worktree of the main branch) the same
# programs are also built from that tree into build/bench-before, and each one runs
# before and after in this run, so that a change is compared on one machine state.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build/bench"
before_build="$root/build/bench-before"
configure() {  # <source> <build dir>
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPROJECT_TESTS=OFF -DPROJECT_BENCH=ON >/dev/null
}
compile() {  # <build dir> [targets...]
  local dir=$1
  shift
  cmake --build "$dir" --parallel "$(nproc)" ${1:+--target "$@"}
}
configure "$root" "$build"
compile "$build" "$@"
if [[ -n "${BENCH_BEFORE:-}" ]]; then
  configure "$BENCH_BEFORE" "$before_build"
  compile "$before_build" "$@"
fi
shopt -s nullglob
benches=("$build"/bin/*_bench)
[[ $# -gt 0 ]] && benches=("${@/#/$build/bin/}")
for b in "${benches[@]}"; do
  name=$(basename "$b")
  if [[ -n "${BENCH_BEFORE:-}" ]]; then
    echo "== $name (before: $BENCH_BEFORE)"
    "$before_build/bin/$name" --benchmark_counters_tabular=true
    echo "== $name (after)"
  else
    echo "== $name"
  fi
  "$b" --benchmark_counters_tabular=true
done
