#!/usr/bin/env bash
# Installs what is missing, builds every library and test with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs all tests. Prints the build time and the test time
# at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build/test"
jobs=$(nproc)

elapsed() {
  local s=$1
  printf '%dm%02ds (%d s)' $((s / 60)) $((s % 60)) "$s"
}

start=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPROJECT_SANITIZE=ON -DPROJECT_TESTS=ON
cmake --build "$build" --parallel "$jobs"
build_time=$((SECONDS - start))

# Most tests spend their time waiting on sockets, threads and process start-up, so twice
# as many run at once as there are cores.
start=$SECONDS
cd "$build"
status=0
# Tests labelled "slow" (the minute-long loss scenarios) run on request only:
# ctest --test-dir build/test -L slow
ctest --output-on-failure --parallel $((jobs * 2)) --timeout 300 --label-exclude slow "$@" || status=$?
test_time=$((SECONDS - start))

echo "Build time: $(elapsed "$build_time") on $jobs cores"
echo "Test time:  $(elapsed "$test_time") on $jobs cores"
exit "$status"
