#!/usr/bin/env bash
# Start-up with the whole command tree: median wall times of `zrk version`,
# `zrk --help` and `zrk __complete cluster ''` beside a minimal C++ program
# (the C++ runtime only). The runs are made by zrk_bench_exec_loop, without a
# shell in between, interleaved so that load falls on all alike.
#   bench/startup.sh [build-dir] [runs]      (build-dir: build/bench)
set -euo pipefail

build=${1:-build/bench}
runs=${2:-200}
zrk=$build/main/zrk
minimal=$build/bench/zrk_bench_minimal
loop=$build/bench/zrk_bench_exec_loop
for p in "$zrk" "$minimal" "$loop"; do
  [[ -x $p ]] || { echo "no program at $p (cmake --preset bench && cmake --build --preset bench)" >&2; exit 2; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
"$zrk" version >/dev/null  # the first run creates the profile directory

names=("zrk version" "zrk --help" "zrk __complete cluster ''" "minimal C++ program")
mapfile -t medians < <("$loop" "$runs" -- "$zrk" version -- "$zrk" --help -- "$zrk" __complete cluster '' -- "$minimal")
[[ ${#medians[@]} == 4 ]] || { echo "the exec loop failed" >&2; exit 1; }

for c in 0 1 2 3; do
  printf '%-36s %8.2f ms\n' "${names[$c]}" "${medians[$c]}"
done
echo "(medians of $runs runs each, interleaved)"
m=${medians[3]}
for c in 0 1 2; do
  awk -v z="${medians[$c]}" -v m="$m" -v n="${names[$c]} / minimal" \
    'BEGIN { printf "%-36s %8.2f   (goal: at most 1.5)\n", n, z / m }'
done
