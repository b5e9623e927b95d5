# Sourced by the scripts: how many jobs a build and a test run may use. The standard
# knobs win when set (CMAKE_BUILD_PARALLEL_LEVEL for builds, CTEST_PARALLEL_LEVEL for
# CTest), so that a shared machine or a CI runner can hold the scripts back; otherwise
# every core.
cores=$(nproc 2>/dev/null || echo 2)
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}
test_jobs=${CTEST_PARALLEL_LEVEL:-$cores}
for knob in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
  if [[ -n ${!knob:-} && ! ${!knob} =~ ^[1-9][0-9]*$ ]]; then
    echo "${0##*/}: $knob must be a positive whole number, not '${!knob}'" >&2
    exit 2
  fi
done
unset knob cores
