#!/usr/bin/env bash
# Runs CTest for a build whose programs run under qemu user emulation:
#   scripts/ctest_emulated.sh PRESET [CTEST ARGS...]     (PRESET: aarch64)
# CTest starts each test through the emulator itself, but tests also start programs of
# their own (service, client, transportctl), and those reach qemu only through the
# kernel's binfmt_misc. In order of preference: a private registration inside a user and
# mount namespace (Linux 6.7 or later; the machine is left untouched), the machine's own
# registration, else one line saying so and the tests that start programs left out
# (label "integration"), instead of each waiting for a program that never starts.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:?usage: scripts/ctest_emulated.sh PRESET [CTEST ARGS...]}
shift
case $preset in
  aarch64)
    emulator=/usr/bin/qemu-aarch64-static
    sysroot=/usr/aarch64-linux-gnu
    # ELF, 64-bit, little-endian, executable or shared object, machine 183 (AArch64)
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    # The target's dynamic loader is itself a program: it shows whether the kernel can
    # start the target's programs at all.
    probe=("$sysroot/lib/ld-linux-aarch64.so.1" --version)
    ;;
  *) echo "ctest_emulated: no emulation known for preset '$preset'" >&2; exit 2 ;;
esac
name=pelk-qemu-$preset
binfmt=/proc/sys/fs/binfmt_misc
# Programs started by the kernel through qemu find the target's loader and libraries here.
export QEMU_LD_PREFIX=$sysroot
# How the namespace tells this script that it could not register qemu after all.
cannot_register=111
# Left out: a test of the emulator rather than of the programs (qemu runs the C library's
# vfork-style clone in posix_spawn as a fork, so a program that cannot be executed shows
# up as a child exiting with 127, not as posix_spawn's error).
emulator_differs='^Process\.SaysWhyItCouldNotStart$'
ctest_command=(ctest --preset "$preset" --exclude-regex "$emulator_differs")
source scripts/lib/private_namespace.sh

# Inside the namespace: a binfmt_misc of our own, qemu registered in it, then CTest under
# the ids of whoever started the script. The F flag opens the emulator at registration,
# so it is found whatever root a program sees.
if [[ ${PELK_EMULATION_NAMESPACE:-} == 1 ]]; then
  unset PELK_EMULATION_NAMESPACE
  { mount -t binfmt_misc binfmt_misc "$binfmt" &&
      printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$emulator" >"$binfmt/register" &&
      "${probe[@]}"; } >/dev/null 2>&1 || exit "$cannot_register"
  exec_as_outside_user "${ctest_command[@]}" "$@"
fi

# binfmt_misc has one instance per user namespace from Linux 6.7 on; the version is
# checked first so that an older kernel's single instance is never written to.
kernel=$(uname -r)
IFS=. read -r major minor _ <<<"${kernel%%-*}"
if ((major > 6 || (major == 6 && minor >= 7))) && private_namespace_works; then
  status=0
  PELK_EMULATION_NAMESPACE=1 in_private_namespace "$0" "$preset" "$@" || status=$?
  ((status == cannot_register)) || exit "$status"
fi

if "${probe[@]}" >/dev/null 2>&1; then
  exec "${ctest_command[@]}" "$@"
fi

echo "ctest_emulated: the kernel cannot start $preset programs here (Linux $kernel, no private" \
     "or machine binfmt_misc registration of qemu): tests labelled 'integration' are left out" >&2
exec "${ctest_command[@]}" --label-exclude integration "$@"
