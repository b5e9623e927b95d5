#!/usr/bin/env bash
# Checks that this machine has what the build needs, and installs what is missing from
# Debian's packages when it can (as root). Otherwise it names what to install and fails.
#   scripts/setup.sh                  build and test tools
#   scripts/setup.sh --bench          also Google Benchmark
#   scripts/setup.sh PRESET...        also what those presets need (aarch64: the cross
#                                     compiler, qemu and GoogleTest's sources; i386: the
#                                     32-bit libraries and GoogleTest's sources)
set -euo pipefail

need_bench=0 need_aarch64=0 need_i386=0
for word in "$@"; do
  case $word in
    --bench) need_bench=1 ;;
    aarch64) need_aarch64=1 ;;
    i386) need_i386=1 ;;
  esac
done

# command-or-file to check, then the Debian package that provides it
checks=(
  "cmd:cmake cmake"
  "cmd:ninja ninja-build"
  "cmd:g++ g++"
  "cmd:nm binutils"
  "file:/usr/include/gtest/gtest.h libgtest-dev"
  "file:/usr/include/gmock/gmock.h libgmock-dev"
)
((need_bench)) && checks+=("file:/usr/include/benchmark/benchmark.h libbenchmark-dev")
((need_aarch64 || need_i386)) && checks+=("file:/usr/src/googletest/CMakeLists.txt googletest")
# g++-12-multilib, not g++-multilib: in Debian 12 the latter removes the cross compilers.
((need_i386)) && checks+=("file:/usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.so g++-12-multilib")
((need_aarch64)) && checks+=(
  "cmd:aarch64-linux-gnu-g++ g++-aarch64-linux-gnu"
  "cmd:qemu-aarch64-static qemu-user-static"
  "cmd:unshare util-linux"
)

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
