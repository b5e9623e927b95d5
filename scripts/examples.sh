#!/usr/bin/env bash
# The package as a user gets it: installs a build to a staging prefix, checks that the
# pkg-config flags of both libraries compile and link a program, builds examples/
# against the installed package through find_package (and once more with the source
# tree taken in by add_subdirectory, without GoogleTest), and runs the example service
# and client as two processes, each with a deadline. Both are ended by their pid and
# the staging folder removed, however the script ends.
#   scripts/examples.sh [BUILD_DIR]   BUILD_DIR: an existing build to install; without
#                                     it the default preset is configured and built.
# Build jobs: CMAKE_BUILD_PARALLEL_LEVEL when set, otherwise every core.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
source scripts/lib/jobs.sh

stage=$(mktemp -d "${TMPDIR:-/tmp}/pelk-examples.XXXXXX")
service_pid=""
client_pid=""
log_pid=""
cleanup() {
  local pid
  for pid in $client_pid $service_pid $log_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$stage"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a step quietly; shows its output only when it fails.
quietly() {
  local what=$1
  shift
  if ! "$@" >"$stage/step.log" 2>&1; then
    cat "$stage/step.log" >&2
    echo "examples: $what failed; its output is above" >&2
    exit 1
  fi
}

build=${1:-}
if [[ -z $build ]]; then
  echo "== build: cmake preset default"
  quietly "the build" sh -c "cmake --preset default && cmake --build --preset default -j $build_jobs"
  build=build/default
fi
prefix=$stage/prefix

echo "== install: cmake --install $build --prefix <staging>"
quietly "cmake --install" cmake --install "$build" --prefix "$prefix"
"$prefix/bin/transportctl" --help >/dev/null
installed=("$prefix/share/bash-completion/completions/transportctl")
[[ -e docs/transportctl.1 ]] && installed+=("$prefix/share/man/man1/transportctl.1")
for file in "${installed[@]}"; do
  if [[ ! -s $file ]]; then
    echo "examples: cmake --install left out ${file#"$prefix"/}" >&2
    exit 1
  fi
done

# Every program below, the probes included, uses a service directory of its own.
export PELK_BINDER_DIR=$stage/services

echo "== pkg-config: both libraries, flags only"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for library in binder_ndk_host vendor.pelk.hardware.transport-V1-ndk; do
  flags=$(pkg-config --cflags --libs "$library")
  echo "  $library: ${flags//$prefix/<prefix>}"
done
# shellcheck disable=SC2046 # the flags are words
quietly "the C program built with binder_ndk_host's flags" \
  cc -std=c11 -Wall -Wextra -Werror "$root/tests/package/pkg_config_probe.c" -o "$stage/probe_c" \
  $(pkg-config --cflags --libs binder_ndk_host)
# shellcheck disable=SC2046
quietly "the C++ program built with the bindings' flags" \
  c++ -std=c++17 -Wall -Wextra -Werror "$root/tests/package/pkg_config_probe.cpp" -o "$stage/probe_cpp" \
  $(pkg-config --cflags --libs vendor.pelk.hardware.transport-V1-ndk)
# pkg-config gives no run path: the loader is told where the prefix's libraries are.
LD_LIBRARY_PATH=$prefix/lib "$stage/probe_c" | sed 's/^/  /'
LD_LIBRARY_PATH=$prefix/lib "$stage/probe_cpp" | sed 's/^/  /'

echo "== examples: a separate project, find_package against the staging prefix"
quietly "configuring examples/" cmake -S examples -B "$stage/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS=-Werror
quietly "building examples/" cmake --build "$stage/build" -j "$build_jobs"

echo "== add_subdirectory: examples/ with the source tree inside, and no GoogleTest"
quietly "configuring examples/ with the source tree" cmake -S examples -B "$stage/inside" -G Ninja \
  -DPELK_SOURCE_DIR="$root" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
if cmake --build "$stage/inside" --target help | grep -q '_test\b'; then
  echo "examples: the source tree taken in with add_subdirectory builds its tests" >&2
  exit 1
fi
quietly "building examples/ with the source tree" cmake --build "$stage/inside" -j "$build_jobs"
echo "  built: the libraries and the two programs, no tests"

echo "== run: example_service and example_client, two processes"
deadline_s=20
mkfifo "$stage/service.out" "$stage/client.out"
"$stage/build/example_service" >"$stage/service.out" 2>&1 &
service_pid=$!
exec {service_out}<"$stage/service.out"
if ! read -r -t "$deadline_s" -u "$service_out" line || [[ $line != *serving* ]]; then
  echo "examples: the service did not say it was ready within $deadline_s s${line:+ (it said: $line)}" >&2
  exit 1
fi
echo "  $line"
# The service's later lines are kept for the end.
cat <&"$service_out" >"$stage/service.log" &
log_pid=$!
exec {service_out}<&-

"$stage/build/example_client" --wait-for-death $((deadline_s * 1000)) >"$stage/client.out" 2>&1 &
client_pid=$!
exec {client_out}<"$stage/client.out"
# Shows the client's lines up to one that matches $1 (true), or up to its end (false).
# A client that says nothing for $deadline_s seconds is ended by its pid.
client_lines_until() {
  local line
  while true; do
    read -r -t "$deadline_s" -u "$client_out" line || {
      local status=$?
      ((status > 128)) && kill -TERM "$client_pid" 2>/dev/null
      return 1
    }
    echo "  $line"
    [[ -n $1 && $line == *$1* ]] && return 0
  done
}
client_result() {
  wait "$client_pid" && code=0 || code=$?
  client_pid=""
}

if ! client_lines_until "watching the service"; then
  client_result
  echo "examples: example_client did not finish its calls (exit code $code)" >&2
  exit 1
fi
# The installed tool talks to the example service too: its dump and shell-command hooks.
name=vendor.pelk.hardware.transport.ITransport/example
echo "  \$ transportctl dump --name $name"
"$prefix/bin/transportctl" dump --name "$name" | sed 's/^/    /'
echo "  \$ transportctl cmd --name $name stats"
"$prefix/bin/transportctl" cmd --name "$name" stats | sed 's/^/    /'

echo "  (kill -TERM $service_pid: the service stops cleanly, the client should see it die)"
kill -TERM "$service_pid"
wait "$service_pid" && service_code=0 || service_code=$?
service_pid=""
if ((service_code != 0)); then
  echo "examples: example_service ended with exit code $service_code on SIGTERM, not 0" >&2
  exit 1
fi
left=$(find "$PELK_BINDER_DIR" -type s)
if [[ -n $left ]]; then
  echo "examples: example_service left its socket behind: $left" >&2
  exit 1
fi
wait "$log_pid" || true
client_lines_until "" || true
exec {client_out}<&-
client_result
echo "-- what the service printed after its ready line:"
sed 's/^/  /' "$stage/service.log"
if ((code != 0)); then
  echo "examples: example_client failed (exit code $code)" >&2
  exit 1
fi
echo "examples: ok"
