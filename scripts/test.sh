#!/usr/bin/env bash
# Builds and runs the test suite, from a fresh clone: scripts/test.sh [PRESET...]
# Presets: default (plain), asan (AddressSanitizer with UndefinedBehaviorSanitizer),
# asan-clang (the same built with Clang), clang (plain, built with Clang, which also
# checks the lock annotations with -Wthread-safety), tsan (ThreadSanitizer, concurrency
# tests), tsan-clang (the same built with Clang), i386 (32-bit x86 programs), aarch64 (64-bit Arm programs under qemu user
# emulation). Without arguments: default.
# Jobs: CMAKE_BUILD_PARALLEL_LEVEL for the build and CTEST_PARALLEL_LEVEL for the tests
# when set, otherwise every core.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
((${#presets[@]})) || presets=(default)

setup=()
for preset in "${presets[@]}"; do
  if [[ $preset == clang || $preset == *-clang ]]; then
    setup+=(--clang)
    break
  fi
done
[[ " ${presets[*]} " == *" i386 "* ]] && setup+=(--i386)
[[ " ${presets[*]} " == *" aarch64 "* ]] && setup+=(--aarch64)
scripts/setup.sh "${setup[@]}"
source scripts/lib/jobs.sh

# Runs a preset's tests; the tests that failed run once more, alone, so that a test that
# fails only under the load of the whole suite is told apart from one that fails: the
# first is named on standard error as flaky and the run goes on, the second fails it.
run_tests() {
  local preset=$1
  shift
  local failed=build/$preset/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed"
  "$@" -j "$test_jobs" && return 0
  [[ -s $failed ]] || return 1
  local names
  names=$(cut -d: -f2- "$failed" | paste -sd, -)
  echo "== $preset: the failed tests once more, one at a time: $names"
  "$@" --rerun-failed --output-on-failure -j 1 || return
  echo "test.sh: $preset: flaky: failed with the whole suite, passed alone: $names" >&2
}

for preset in "${presets[@]}"; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$build_jobs"
  if [[ $preset == aarch64 ]]; then
    run_tests "$preset" scripts/ctest_emulated.sh "$preset"
  else
    run_tests "$preset" ctest --preset "$preset"
  fi
done
