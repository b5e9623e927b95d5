#!/usr/bin/env bash
# Builds and runs the benchmarks, from a fresh clone:
#   scripts/bench.sh [--json FILE] [--cpus LIST] [--long-memory] [Google Benchmark flags, e.g. --benchmark_filter=W1]
# Prints a table: every figure beside its baseline measured in the same run (the raw
# Unix-socket ping-pong of the same bytes, or a direct virtual call), their ratio, the
# lowest and highest round of each, and the target where one is set. --json FILE writes
# the same table as JSON; --cpus LIST (taskset's, e.g. 0-3) keeps every process of the
# run on those cores; --long-memory measures resident memory at 1 MiB from 10 000 to
# 1 000 000 calls, as at 64 B, instead of 1 000 to 30 000 (some minutes more a side).
# Google Benchmark's own progress goes to standard error. A full run takes about a minute
# and a half after the build.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")/.."

json=""
cpus=""
passed=()
while (($#)); do
  case $1 in
    --json) json=${2:?--json needs a file}; shift 2 ;;
    --json=*) json=${1#--json=}; shift ;;
    --cpus) cpus=${2:?--cpus needs a list of cores}; shift 2 ;;
    --cpus=*) cpus=${1#--cpus=}; shift ;;
    --long-memory) export PELK_BENCH_LONG_MEMORY=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) passed+=("$1"); shift ;;
  esac
done

# Only the table goes to standard output.
scripts/setup.sh --bench >&2
source scripts/lib/jobs.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$build_jobs" --target pelk_bench >&2

args=(--label="commit $(git describe --always --dirty 2>/dev/null || echo unknown)")
# A relative --json path is the caller's, not the checkout's.
[[ -n $json ]] && args+=("--json=$(cd "$caller_dir" && realpath -m "$json")")
run=()
[[ -n $cpus ]] && run=(taskset -c "$cpus")
exec "${run[@]}" build/bench/bench/pelk_bench "${args[@]}" "${passed[@]}"
