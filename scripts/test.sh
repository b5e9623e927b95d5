#!/usr/bin/env bash
# Builds and runs the test suite, from a fresh clone: scripts/test.sh [PRESET...]
# Presets: default (plain), asan (AddressSanitizer with UndefinedBehaviorSanitizer),
# asan-clang (the same built with Clang), tsan (ThreadSanitizer, concurrency tests).
# Without arguments: default.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
((${#presets[@]})) || presets=(default)

setup=()
[[ " ${presets[*]} " == *" asan-clang "* ]] && setup+=(--clang)
scripts/setup.sh "${setup[@]}"
jobs=$(nproc 2>/dev/null || echo 2)

for preset in "${presets[@]}"; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
