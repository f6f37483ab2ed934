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

printf '%-36s %8s %8s %8s\n' "" "wall ms" "user ms" "sys ms"
for c in 0 1 2 3; do
  read -r wall user sys <<<"${medians[$c]}"
  printf '%-36s %8.2f %8.2f %8.2f\n' "${names[$c]}" "$wall" "$user" "$sys"
done
echo "(medians of $runs runs each, interleaved)"
read -r m _ <<<"${medians[3]}"
for c in 0 1 2; do
  read -r z _ <<<"${medians[$c]}"
  awk -v z="$z" -v m="$m" -v n="${names[$c]} / minimal" \
    'BEGIN { printf "%-36s %8.2f   (goal: at most 1.5)\n", n, z / m }'
done
