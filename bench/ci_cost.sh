#!/usr/bin/env bash
# Measures what CI pays: a clean clone of HEAD, the dev preset built and
# tested as scripts/test does, pinned to a set of cores, without a compiler
# cache. Prints the build, test and total wall times.
#
#   bench/ci_cost.sh [CORES]      # CORES: a taskset list, default 0,1
#
# With ZRK_CI_COST_KEEP=DIR, the build's and the tests' logs and timings are
# copied there (build.log, .ninja_log, test.log, CTestCostData.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="${1:-0,1}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zrk-ci-cost.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# mktemp makes it 0700, as a home folder is: the tests that run the program
# as another user pass there too.

git clone -q --no-hardlinks "$root" "$work/src"
cd "$work/src"
bash scripts/setup
export CCACHE_DISABLE=1
n="$(taskset -c "$cores" nproc)"

now() { date +%s.%N; }
t0="$(now)"
taskset -c "$cores" cmake --preset dev >"$work/configure.log"
taskset -c "$cores" cmake --build --preset dev -j "$n" >"$work/build.log" || {
  tail -50 "$work/build.log"
  exit 1
}
t1="$(now)"
status=0
taskset -c "$cores" ctest --preset dev -j "$((n + 2))" >"$work/test.log" 2>&1 || status=$?
t2="$(now)"
sed -n '/tests passed/,$p' "$work/test.log"
if [ -n "${ZRK_CI_COST_KEEP:-}" ]; then
  mkdir -p "$ZRK_CI_COST_KEEP"
  cp "$work/build.log" "$work/test.log" build/dev/.ninja_log \
    build/dev/Testing/Temporary/CTestCostData.txt "$ZRK_CI_COST_KEEP/"
fi

awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$n" 'BEGIN {
  printf "cores %d: build %.1f min, tests %.1f min, total %.1f min\n", n, (b - a) / 60, (c - b) / 60, (c - a) / 60
}'
exit "$status"
