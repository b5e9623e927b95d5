#!/usr/bin/env bash
# Builds and runs the test suite, from a fresh clone: scripts/test.sh [PRESET...]
# Presets: default (plain), asan (AddressSanitizer with UndefinedBehaviorSanitizer),
# tsan (ThreadSanitizer, concurrency tests). Without arguments: default.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(default)
jobs=$(nproc 2>/dev/null || echo 2)

for preset in "${presets[@]}"; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
