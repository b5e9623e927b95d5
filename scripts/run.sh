#!/usr/bin/env bash
# The main job in two processes: builds transportctl, starts the example service in a
# private service directory, and talks to it from separate client processes — version
# and hash, a call whose onValues comes inside the call, one whose onValues comes later
# from the service's worker, a rehearsed failure, the service's dump and statistics.
# The service is ended by its pid and the directory removed, however the script ends.
# The build's own output is shown only when it fails. Build jobs: CMAKE_BUILD_PARALLEL_LEVEL
# when set, otherwise every core.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The build's log is shown only when the build fails; what follows is about the project.
source scripts/lib/jobs.sh
build_log=$(mktemp "${TMPDIR:-/tmp}/pelk-run-build.XXXXXX")
echo "== build: cmake preset default, target transportctl ($build_jobs jobs)"
if ! { cmake --preset default && cmake --build --preset default -j "$build_jobs" --target transportctl; } \
    >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  echo "run: the build failed; its log is above" >&2
  exit 1
fi
rm -f "$build_log"
ctl=$PWD/build/default/tools/transportctl/transportctl

PELK_BINDER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pelk-run.XXXXXX")
export PELK_BINDER_DIR
service_pid=""
cleanup() {
  if [[ -n $service_pid ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$PELK_BINDER_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Shows a client command, then runs it; a failing one is shown with its exit code.
client() {
  local shown="" arg
  for arg in "$@"; do
    [[ $arg == *" "* ]] && arg="\"$arg\""
    shown+=" $arg"
  done
  echo
  echo "\$ transportctl$shown"
  local code=0
  "$ctl" "$@" 2>&1 | sed 's/^/  /' || code=$?
  ((code == 0)) || echo "  (exit code $code)"
}

echo
echo "== service: transportctl serve, services in $PELK_BINDER_DIR"
# The service's output comes through a pipe: its first line says it is ready, the rest
# is kept for the end. Dot names are not service names to the runtime.
mkfifo "$PELK_BINDER_DIR/.service-output"
"$ctl" serve >"$PELK_BINDER_DIR/.service-output" 2>&1 &
service_pid=$!
exec {service_output}<"$PELK_BINDER_DIR/.service-output"
if ! read -r -t 20 -u "$service_output" line || [[ $line != serving* ]]; then
  echo "run: the service did not say it was ready within 20 s" >&2
  exit 1
fi
cat <&"$service_output" >"$PELK_BINDER_DIR/.service-log" &
log_pid=$!
exec {service_output}<&-
echo "  $line"

echo
echo "== clients: each command below is a process of its own"
client info
client call --text1 "hello from run.sh" --param1 7 --data2 cafe01
client call --async --text1 "reported later" --param1 8
echo
echo "-- rehearse a failure: the next call is answered with dead object"
client cmd fail dead-object 1
client call --text1 "this one fails"
client dump
client cmd stats

echo
echo "== stop: kill -TERM $service_pid"
kill -TERM "$service_pid"
wait "$service_pid" && status=0 || status=$?
service_pid=""
wait "$log_pid" || true
echo "-- what the service printed after its ready line (exit code $status):"
sed 's/^/  /' "$PELK_BINDER_DIR/.service-log"
