#!/usr/bin/env bash
# Installs what is missing, builds every library and test with AddressSanitizer and
# UndefinedBehaviorSanitizer (with clang 14 when present, else GCC), and runs all tests.
# Prints the build time and the test time at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build/test"
jobs=$(nproc)

elapsed() {
  local s=$1
  printf '%dm%02ds (%d s)' $((s / 60)) $((s % 60)) "$s"
}

# clang 14 builds the sanitizer build in about half the CPU time GCC takes; GCC where it is
# missing, or when PROJECT_TEST_COMPILER=gcc asks for it. The Release build (demo.sh) stays
# with GCC.
if [ "${PROJECT_TEST_COMPILER:-clang}" = clang ] && command -v clang-14 >/dev/null && command -v clang++-14 >/dev/null; then
  cc=$(command -v clang-14) cxx=$(command -v clang++-14)
else
  cc=$(command -v gcc) cxx=$(command -v g++)
fi
# A build directory keeps the compiler it was first configured with: one configured with
# another is configured afresh rather than built with the wrong compiler.
fresh=()
if [ -f "$build/CMakeCache.txt" ]; then
  cached_cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  cached_cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [ "$cached_cc" != "$cc" ] || [ "$cached_cxx" != "$cxx" ]; then
    echo "test.sh: $build was configured with ${cached_cxx:-another compiler}: configuring it afresh for $cxx"
    fresh=(--fresh)
  fi
fi
echo "test.sh: compiling with $cxx"

start=$SECONDS
cmake "${fresh[@]}" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPROJECT_SANITIZE=ON -DPROJECT_TESTS=ON \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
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

echo "Build time: $(elapsed "$build_time") on $jobs cores ($(basename "$cxx"))"
echo "Test time:  $(elapsed "$test_time") on $jobs cores"
exit "$status"
