#!/usr/bin/env bash
# Start-up with the whole command tree: median wall times of `zrk version`,
# `zrk --help` and `zrk __complete cluster ''` beside a minimal C++ program
# (the C++ runtime only), runs interleaved so that load falls on all alike.
#   bench/startup.sh [build-dir] [runs]      (build-dir: build/bench)
set -euo pipefail

build=${1:-build/bench}
runs=${2:-200}
zrk=$build/main/zrk
minimal=$build/bench/zrk_bench_minimal
for p in "$zrk" "$minimal"; do
  [[ -x $p ]] || { echo "no program at $p (cmake --preset bench && cmake --build --preset bench)" >&2; exit 2; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home "$zrk" version >/dev/null  # the first run creates the profile directory

names=("zrk version" "zrk --help" "zrk __complete cluster ''" "minimal C++ program")
declare -a times0=() times1=() times2=() times3=()
for ((i = 0; i < runs; i++)); do
  for c in 0 1 2 3; do
    t0=$(date +%s%N)
    case $c in
      0) HOME=$home "$zrk" version >/dev/null ;;
      1) HOME=$home "$zrk" --help >/dev/null ;;
      2) HOME=$home "$zrk" __complete cluster '' >/dev/null ;;
      3) HOME=$home "$minimal" >/dev/null ;;
    esac
    t1=$(date +%s%N)
    eval "times$c+=($(((t1 - t0) / 1000)))"
  done
done

median_ms() {
  sort -n | awk '{ a[NR] = $1 } END {
    m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "%.2f", m / 1000 }'
}
declare -a medians=()
for c in 0 1 2 3; do
  eval "medians[$c]=\$(printf '%s\n' \"\${times$c[@]}\" | median_ms)"
done

for c in 0 1 2 3; do
  printf '%-28s %8s ms\n' "${names[$c]}" "${medians[$c]}"
done
echo "(medians of $runs runs each, interleaved)"
awk -v z="${medians[0]}" -v m="${medians[3]}" \
  'BEGIN { printf "%-28s %8.2f   (goal: at most 1.5)\n", "zrk version / minimal", z / m }'
