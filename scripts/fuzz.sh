#!/usr/bin/env bash
# Runs the fuzz targets: scripts/fuzz.sh [SECONDS] [TARGET...]
# Builds the 'fuzz' preset (Clang, libFuzzer with ASan and UBSan) and runs each target
# (default: all of tests/fuzz) for SECONDS (default 60), several at once: PELK_FUZZ_JOBS
# when set, otherwise as many as there are cores, at most 4.
# Each target grows its corpus in build/fuzz/corpus/TARGET, seeded from the committed
# tests/fuzz/corpus/TARGET, and logs to build/fuzz/logs/TARGET.log. A crash, hang or leak
# leaves its input in build/fuzz/artifacts/TARGET/ and fails the run; the runtime's own
# complaints about bad peers are silenced (replay an input to see them).
# At the end, one line per target: executions, coverage (cov: edges, ft: features),
# corpus size, and the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
all_targets=(hello control data parcel dispatch)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  if [[ " ${all_targets[*]} " != *" $target "* ]]; then
    echo "fuzz: no target '$target' (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

cores=$(nproc 2>/dev/null || echo 2)
jobs=${PELK_FUZZ_JOBS:-$((cores < 4 ? cores : 4))}
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: PELK_FUZZ_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi

scripts/setup.sh --clang
source scripts/lib/jobs.sh
echo "== fuzz: configure, build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$build_jobs"

out=build/fuzz
mkdir -p "$out/logs"
run_one() {
  local target=$1
  local corpus=$out/corpus/$target artifacts=$out/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  # Found inputs go to the first directory; the committed seeds are only read.
  "$out/tests/fuzz/${target}_fuzzer" "$corpus" "tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=2 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >"$out/logs/$target.log" 2>&1
}

echo "== fuzz: ${targets[*]}, ${seconds} s each, $jobs at a time"
declare -A status
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$out/logs/$target.ok"
  ( run_one "$target" && touch "$out/logs/$target.ok" ) &
  running=$((running + 1))
done
wait || true

failed=0
for target in "${targets[@]}"; do
  log=$out/logs/$target.log
  # The last status line: "#N DONE cov: C ft: F corp: K/Sb ..." (or the last pulse).
  line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -n 1 || true)
  runs=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  cov=$(grep -oE 'cov: [0-9]+' <<<"$line" | grep -oE '[0-9]+' || true)
  ft=$(grep -oE 'ft: [0-9]+' <<<"$line" | grep -oE '[0-9]+' || true)
  corp=$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' <<<"$line" | cut -d' ' -f2 || true)
  if [[ -e $out/logs/$target.ok ]]; then
    verdict="nothing found"
  else
    failed=1
    input=$(grep -oE 'Test unit written to .*' "$log" | tail -n 1 | sed 's/Test unit written to //' || true)
    verdict="FAILED: see $log${input:+; input $input (replay: $out/tests/fuzz/${target}_fuzzer $input)}"
  fi
  printf '%-9s executions %-10s cov %-6s ft %-7s corpus %-12s %s\n' \
    "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$verdict"
done
exit "$failed"
