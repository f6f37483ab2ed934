#!/usr/bin/env bash
# Median wall time of `zrk version` over many runs, beside /bin/true.
#   bench/startup.sh [path/to/zrk] [runs]
set -euo pipefail

zrk=${1:-build/release/main/zrk}
runs=${2:-200}
[[ -x $zrk ]] || { echo "no program at $zrk (build it first, or pass its path)" >&2; exit 2; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home "$zrk" version >/dev/null  # the first run creates the profile directory

# Prints the median of `runs` wall times of the command, in milliseconds.
median_ms() {
  local i t0 t1
  local -a times=()
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    HOME=$home "$@" >/dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END {
    m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "%.2f", m / 1000 }'
}

printf '%-14s %8s ms (median of %d)\n' "zrk version" "$(median_ms "$zrk" version)" "$runs"
printf '%-14s %8s ms\n' "/bin/true" "$(median_ms /bin/true)"
