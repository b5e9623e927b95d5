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

for preset in "${presets[@]}"; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$build_jobs"
  if [[ $preset == aarch64 ]]; then
    scripts/ctest_emulated.sh "$preset" -j "$test_jobs"
  else
    ctest --preset "$preset" -j "$test_jobs"
  fi
done
