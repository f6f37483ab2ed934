#!/usr/bin/env bash
# A paged list: `zrk cluster nemo project list` reading 100 pages of 50
# records from a loopback HTTPS fake of the cluster service, beside curl
# making the same requests: the platform's cluster look-up, then the same 100
# page URLs with the same header fields over one reused connection. Prints
# both medians (wall and processor time), their ratios and zrk's peak
# resident memory beside the size of the decoded records.
#   bench/list.sh [build-dir] [runs]      (build-dir: build/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
runs=${2:-11}
zrk=$build/main/zrk
server=$build/bench/zrk_bench_list_server
loop=$build/bench/zrk_bench_exec_loop
for p in "$zrk" "$server" "$loop"; do
  [[ -x $p ]] || { echo "no program at $p (cmake --preset bench && cmake --build --preset bench)" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }

# The cluster's URL has no port: the fake owns 443 in a network namespace of
# its own, with only loopback up.
if [[ ${ZRK_NETNS:-} != 1 ]]; then
  exec "$here/../testing/netns-run" "$0" "$build" "$runs"
fi
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY

home=$(mktemp -d)
"$server" --home "$home" --pages 100 --per-page 50 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$home"' EXIT
for ((i = 0; i < 500; i++)); do [[ -s $home/server.env ]] && break; sleep 0.01; done
[[ -s $home/server.env ]] || { echo "the fake cluster service did not start" >&2; exit 1; }
# shellcheck disable=SC1091
source "$home/server.env"  # CA_FILE, RECORDS, BODY_BYTES, DECODED_BYTES

run_zrk() { HOME=$home SSL_CERT_FILE=$CA_FILE "$zrk" cluster nemo project list -c c1 "$@"; }
run_curl() { curl -sS --fail --cacert "$CA_FILE" -K "$home/curl.conf"; }

# The first run also writes the cluster token to the profile's cache, as any
# later command finds it, and gives the fake zrk's header fields for curl.
rows=$(run_zrk | grep -c 'project-[0-9]\{5\}' || true)
[[ $rows == "$RECORDS" ]] || { echo "zrk listed $rows projects, not $RECORDS" >&2; exit 1; }
[[ -s $home/curl.conf ]] || { echo "no request of zrk reached the fake" >&2; exit 1; }
run_curl

# Runs alternate so that a change in the machine's load falls on both; the
# exec loop starts them without a shell in between.
# Each line: the median wall time and the median processor time of the
# program itself (user and system). The fake serves from the same cores, so
# on a machine with few of them the wall time follows the processor time.
mapfile -t medians < <(HOME=$home SSL_CERT_FILE=$CA_FILE "$loop" --cpu "$runs" \
  -- "$zrk" cluster nemo project list -c c1 \
  -- "$(command -v curl)" -sS --fail --cacert "$CA_FILE" -K "$home/curl.conf")
[[ ${#medians[@]} == 2 ]] || { echo "the exec loop failed" >&2; exit 1; }
read -r zrk_wall zrk_cpu <<<"${medians[0]}"
read -r curl_wall curl_cpu <<<"${medians[1]}"
zrk_ms=$(printf '%.1f' "$zrk_wall")
curl_ms=$(printf '%.1f' "$curl_wall")

# Peak resident memory of the whole list, and of a list of one page (the
# fake answers the namespace "one-page" with a single page): the difference
# is what the records cost. Each is the median of five runs, as one run's
# figure moves by some hundred KiB from run to run.
peak_kb() {
  local i
  for ((i = 0; i < 5; i++)); do
    /usr/bin/time -f %M -o "$home/rss" env HOME="$home" SSL_CERT_FILE="$CA_FILE" \
      "$zrk" cluster nemo project list -c c1 "$@" >/dev/null
    cat "$home/rss"
  done | sort -n | sed -n 3p
}
full_kb=$(peak_kb)
one_kb=$(peak_kb --namespace one-page)

mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }
printf '%-40s %8s ms (median of %d; processor %.1f ms)\n' "zrk cluster nemo project list" "$zrk_ms" "$runs" "$zrk_cpu"
printf '%-40s %8s ms (processor %.1f ms)\n' "curl, the same look-up and 100 pages" "$curl_ms" "$curl_cpu"
awk -v z="$zrk_ms" -v c="$curl_ms" 'BEGIN { printf "%-40s %8.2f   (goal: at most 1.1)\n", "ratio zrk / curl", z / c }'
awk -v z="$zrk_cpu" -v c="$curl_cpu" 'BEGIN { printf "%-40s %8.2f\n", "processor time, zrk / curl", z / c }'
printf '%-40s %s\n' "zrk peak RSS, 100 pages" "$(mib $((full_kb * 1024)))"
printf '%-40s %s\n' "zrk peak RSS, 1 page" "$(mib $((one_kb * 1024)))"
printf '%-40s %s\n' "growth for 99 more pages" "$(mib $(((full_kb - one_kb) * 1024)))"
printf '%-40s %s (%d records; page bodies %s)\n' "decoded records" "$(mib "$DECODED_BYTES")" "$RECORDS" \
  "$(mib "$BODY_BYTES")"
awk -v g=$(((full_kb - one_kb) * 1024)) -v d="$DECODED_BYTES" \
  'BEGIN { printf "%-40s %8.2f   (goal: at most 2)\n", "growth / decoded records", g / d }'
