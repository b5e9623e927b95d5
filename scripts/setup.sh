#!/usr/bin/env bash
# Checks that this machine has what the build needs, and installs what is missing from
# Debian's packages when it can (as root). Otherwise it names what to install and fails.
#   scripts/setup.sh           build and test tools
#   scripts/setup.sh --bench   also Google Benchmark
set -euo pipefail

need_bench=0
[[ "${1:-}" == "--bench" ]] && need_bench=1

# command-or-file to check, then the Debian package that provides it
checks=(
  "cmd:cmake cmake"
  "cmd:ninja ninja-build"
  "cmd:g++ g++"
  "cmd:nm binutils"
  "cmd:pkg-config pkgconf"
  "file:/usr/include/gtest/gtest.h libgtest-dev"
  "file:/usr/include/gmock/gmock.h libgmock-dev"
)
((need_bench)) && checks+=("file:/usr/include/benchmark/benchmark.h libbenchmark-dev")

missing=()
for entry in "${checks[@]}"; do
  what=${entry%% *}
  package=${entry##* }
  case $what in
    cmd:*) command -v "${what#cmd:}" >/dev/null 2>&1 || missing+=("$package") ;;
    file:*) [[ -e "${what#file:}" ]] || missing+=("$package") ;;
  esac
done

((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq "${missing[@]}" >/dev/null
  exit 0
fi

echo "setup: missing Debian packages: ${missing[*]}" >&2
echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
exit 1
