#!/usr/bin/env bash
# Checks that this machine has what the build needs, and installs what is missing from
# Debian's packages when it can (as root). Otherwise it names what to install and fails.
#   scripts/setup.sh           build and test tools
#   scripts/setup.sh --bench   also Google Benchmark and valgrind (instruction counts)
#   scripts/setup.sh --clang   also Clang with its sanitizer and libFuzzer runtimes
#   scripts/setup.sh --aarch64 also the AArch64 cross compiler, qemu and GoogleTest's sources
#   scripts/setup.sh --i386    also the 32-bit x86 libraries and GoogleTest's sources
# (the flags combine).
set -euo pipefail

need_bench=0
need_clang=0
need_aarch64=0
need_i386=0
for flag in "$@"; do
  case $flag in
    --bench) need_bench=1 ;;
    --clang) need_clang=1 ;;
    --aarch64) need_aarch64=1 ;;
    --i386) need_i386=1 ;;
    *) echo "setup: unknown option $flag (expected --bench, --clang, --aarch64 or --i386)" >&2; exit 2 ;;
  esac
done

# command-or-file to check, then the Debian package that provides it
checks=(
  "cmd:cmake cmake"
  "cmd:ninja ninja-build"
  "cmd:g++ g++"
  "cmd:nm binutils"
  "cmd:pkg-config pkgconf"
  "file:/usr/include/gtest/gtest.h libgtest-dev"
  "file:/usr/include/gmock/gmock.h libgmock-dev"
  "file:/usr/include/nlohmann/json.hpp nlohmann-json3-dev"
  "cmd:xmllint libxml2-utils"
)
((need_bench)) && checks+=("file:/usr/include/benchmark/benchmark.h libbenchmark-dev" "cmd:valgrind valgrind")
((need_clang)) && checks+=("cmd:clang++ clang" "clangrt:fuzzer libclang-rt-dev" "clangrt:asan libclang-rt-dev")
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
    # A runtime library of Clang's own version, where that Clang looks for it.
    clangrt:*)
      lib=""
      command -v clang++ >/dev/null 2>&1 &&
        lib="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.${what#clangrt:}-$(uname -m).a"
      [[ -n $lib && -e $lib ]] || missing+=("$package") ;;
  esac
done
# One package may serve several checks.
((${#missing[@]} == 0)) || mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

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
