#!/usr/bin/env bash
# Every list leaf of the cluster commands, and `team list`, reading N records
# of a few short members (uid, name, namespace: what a service that leaves
# empty members out sends) beside N full ones (every member zrk writes of
# such a record with --json, each empty one given a value), in one answer and in pages
# of 1,000, from the list benchmark's fake service. Prints zrk's peak resident
# memory of each list (the table, as a terminal gets it) and the ratio honest
# / full; a list that is refused shows "refused" (with --cases, its peak and
# the start of its error).
#   bench/list_leaves.sh [build-dir] [N…]        (build-dir: build/bench; N: 10000 100000)
#   bench/list_leaves.sh --cases [build-dir]     the answers of a few shapes, leaf by leaf
#   bench/list_leaves.sh --bound [build-dir]     every list leaf, and the platform's lists of
#                                                many records, with 3,000,000 and 6,000,000 empty
#                                                records and 3,000,000 of one short member
#   bench/list_leaves.sh --sparse [build-dir]    long lists of records of a few short members,
#                                                in one answer and in small pages, as a table and
#                                                with --json: peak and wall time of each
#                                                (SPARSE="N…" the lengths, PER="0 1000 250" the
#                                                pages, FORMS="table json", SPARSE_REC a record)
# ZRK=path/to/zrk reads the same lists with another build's zrk; CAP=1 adds
# to the cases an answer of empty records at the 256 MiB cap of an answer; LEAVES="trainjob
# list|workspace list" keeps the leaves whose words match; VERBOSE=1 shows why a
# list was refused.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cases=0
if [[ ${1:-} == --cases ]]; then
  cases=1
  shift
elif [[ ${1:-} == --bound ]]; then
  cases=2
  shift
elif [[ ${1:-} == --sparse ]]; then
  cases=3
  shift
fi
build=${1:-build/bench}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 100000)
zrk=${ZRK:-$build/main/zrk}
server=$build/bench/zrk_bench_list_server
for p in "$zrk" "$server"; do
  [[ -x $p ]] || { echo "no program at $p (cmake --preset bench && cmake --build --preset bench)" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 2; }

# The fake owns 443 in a network namespace of its own, with only loopback up.
if [[ ${ZRK_NETNS:-} != 1 ]]; then
  args=("$build" "${sizes[@]}")
  [[ $cases == 1 ]] && args=(--cases "$build")
  [[ $cases == 2 ]] && args=(--bound "$build")
  [[ $cases == 3 ]] && args=(--sparse "$build")
  exec env ZRK="$zrk" "$here/../testing/netns-run" "$0" "${args[@]}"
fi
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY

home=$(mktemp -d)
"$server" --home "$home" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$home"' EXIT
for ((i = 0; i < 500; i++)); do [[ -s $home/server.env ]] && break; sleep 0.01; done
[[ -s $home/server.env ]] || { echo "the fake cluster service did not start" >&2; exit 1; }
# shellcheck disable=SC1091
source "$home/server.env"

# The answer around the items of the lists that are one object, not pages.
envelope() {
  case $1 in
    *corvane-ingress*) echo '{"data":{"items":[@ITEMS@]},"object":"corvane_ingress"}' ;;
  esac
}
# records TOTAL PER_PAGE FIRST OTHER [ANNOUNCED]: what the fake answers next, for `leaf`.
records() { printf '%s %s %s\n%s\n%s\n%s\n' "$1" "$2" "$(envelope "$leaf")" "$3" "$4" "${5:-}" >"$home/records"; }
run() { HOME=$home SSL_CERT_FILE=$CA_FILE "$zrk" "$@"; }
# The words of a leaf as run: the cluster's flag on the cluster's leaves.
words() {
  local -a w
  read -ra w <<<"$1"
  case ${w[0]} in
    team | cloud | support-ticket | license | job) ;;
    *) w+=(-c c1) ;;
  esac
  # what a leaf needs to list anything
  case $1 in
    "cluster checkpoint list") w+=(--model-id m1) ;;
    "cluster kfp pipeline list-versions") w+=(p1) ;;
    "cluster kueue workload list") w+=(--namespace team-a) ;;
  esac
  printf '%s\n' "${w[@]}"
}
# peak LEAF TOTAL PER_PAGE FIRST OTHER [ANNOUNCED]: zrk's peak RSS in MiB, or its
# error (with TIMED=1, the wall time after it).
peak() {
  local -a w
  local leaf=$1
  mapfile -t w < <(words "$1")
  records "$2" "$3" "$4" "$5" "${6:-}"
  local fmt=%M
  [[ -z ${TIMED:-} ]] || fmt='%M %e'
  if /usr/bin/time -f "$fmt" -o "$home/rss" env HOME="$home" SSL_CERT_FILE="$CA_FILE" "$zrk" ${JSON:+--json} \
    "${w[@]}" >/dev/null 2>"$home/err"; then
    awk 'END { printf "%.1f", $1 / 1024; if (NF > 1) printf " in %s s", $2 }' "$home/rss"
  else
    printf "refused at %s: %s" "$(awk 'END { printf "%.1f", $1 / 1024; if (NF > 1) printf " after %s s", $2 }' \
      "$home/rss")" "$(head -c 300 "$home/err" | tr "\n" " ")"
  fi
}

few='{"uid":"u-{n}","name":"name-{n}","namespace":"team-a"}'
team_few='{"node":{"id":"t-{n}","name":"team-{n}"}}'
# The full record of a leaf: its --json of one few-member record, every
# empty string given a value of its member's name (a time a time), every
# number 7, every switch on.
full_of() {
  local -a w
  local leaf=$1
  mapfile -t w < <(words "$1")
  records 1 0 "$2" "$2"
  run --json "${w[@]}" 2>"$home/err" | python3 2>/dev/null -c '
import json, re, sys
def fill(v, k):
    if isinstance(v, dict): return {m: fill(x, m) for m, x in v.items()}
    if isinstance(v, list): return [fill(x, k) for x in v]
    if isinstance(v, bool): return True
    if isinstance(v, (int, float)): return 7
    if isinstance(v, str) and re.fullmatch(r"\d{4}-\d\d-\d\dT[0-9:.]+Z", v): return "2026-01-02T03:04:05Z"
    if isinstance(v, str): return v if v else k + "-{n}"
    return v
out = json.load(sys.stdin)
rec = fill(out[0], "value")
if "node" in sys.argv[1:]: rec = {"node": rec}
print(json.dumps(rec, separators=(",", ":")))
' "$([[ $1 == team* ]] && echo node)"
}

leaves() {
  comp() { run __complete "$@" "" 2>/dev/null | grep -v '^:' | cut -f1; }
  walk() {
    local s
    for s in $(comp "$@"); do
      if [[ $s == list || $s == list-* ]]; then
        echo "$* $s"
      elif [[ $# -lt 4 && -n $(comp "$@" "$s") ]]; then
        walk "$@" "$s"
      fi
    done
  }
  # (`cluster list` lists the platform's cluster records, not a cluster's)
  { walk cluster; walk storage; walk network; } | grep -vx 'cluster list'
  echo "team list"
}

if [[ $cases == 2 ]]; then
  # The answers that cost memory beyond their decode: three and six
  # million empty records, a million of one short member, in one answer and
  # in pages of 1,000 (the platform's lists are one answer each); each peak
  # is to stay within 1 GiB, or the list refused in one line.
  printf '%-40s %-8s %22s %22s %22s\n' leaf answer "3,000,000 {}" "6,000,000 {}" "3,000,000 {name}"
  b() {
    local -a r=()
    local n rec
    for shape in "3000000 {}" "6000000 {}" '3000000 {"name":"n"}'; do
      n=${shape%% *} rec=${shape#* }
      [[ -z ${3:-} ]] || rec=${3//@REC@/$rec}
      got=$(peak "$1" "$n" "$2" "$rec" "$rec")
      r+=("$(cut -c1-22 <<<"$got")")
      [[ -z ${VERBOSE:-} ]] || echo "$1, $n $rec, $([[ $2 == 0 ]] && echo one || echo pages): $got" >&2
    done
    printf '%-40s %-8s %22s %22s %22s\n' "$1" "$([[ $2 == 0 ]] && echo one || echo pages)" "${r[@]}"
  }
  mapfile -t all < <(leaves | grep -v '^team list$')
  for leaf in "${all[@]}"; do
    [[ -z ${LEAVES:-} ]] || grep -Eq "$LEAVES" <<<"$leaf" || continue
    b "$leaf" 0
    b "$leaf" 1000
  done
  # platform lists and gets: the answer around the records, for the server
  platform() {
    [[ -z ${LEAVES:-} ]] || grep -Eq "$LEAVES" <<<"$1" || return 0
    leaf=$1
    envelope() { echo "$2"; }
    local env=$2 wrap=${3:-}
    records_env=$env
    records() { printf '%s %s %s\n%s\n%s\n' "$1" 0 "$records_env" "$3" "$4" >"$home/records"; }
    b "$leaf" 0 "$wrap"
  }
  platform "team list" '{"data":{"teams":{"edges":[@ITEMS@]}}}' '{"node":@REC@}'
  platform "cloud account list" '[@ITEMS@]'
  exit 0
fi

if [[ $cases == 3 ]]; then
  # Honest lists of records of three short members: each a table and with
  # --json, in one answer and in pages of 1,000 and of 250, with their peak
  # and wall time; then 100,000 in 100 pages whose totals announce 300,000.
  export TIMED=1
  rec=${SPARSE_REC:-$few}
  for leaf in "cluster trainjob list" "cluster inference-endpoint list"; do
    [[ -z ${LEAVES:-} ]] || grep -Eq "$LEAVES" <<<"$leaf" || continue
    for n in ${SPARSE:-250000 300000 350000 400000}; do
      for per in ${PER:-0 1000 250}; do
        for json in ${FORMS:-table json}; do
          [[ $json == json ]] && json=1 || json=""
          printf '%-34s %7s %-9s %-6s %s\n' "$leaf" "$n" "$([[ $per == 0 ]] && echo one || echo "pages/$per")" \
            "$([[ -n $json ]] && echo json || echo table)" "$(JSON=$json peak "$leaf" "$n" "$per" "$rec" "$rec")"
        done
      done
    done
    [[ -z ${SPARSE:-} ]] || continue  # (the lengths given alone)
    for json in "" 1; do
      printf '%-34s %7s %-9s %-6s %s\n' "$leaf" 100000 "told 300k" "$([[ -n $json ]] && echo json || echo table)" \
        "$(JSON=$json peak "$leaf" 100000 1000 "$few" "$few" 300000)"
    done
  done
  exit 0
fi

if [[ $cases == 1 ]]; then
  job='{"uid":"u{n}","name":"job-{n}","namespace":"team-ns","owner":"ann","suspended":false,"runtime_ref":{"name":"torch-distributed","kind":"ClusterTrainingRuntime"},"created_at":"2025-01-02T03:04:05Z","sizing":{"nodes":2},"status":{"phase":"Running"},"observability":{"dashboard_url":"https://dash/u{n}"}}'
  pool='{"uid":"p{n}","name":"gpu-{n}","key":"k{n}","namespace":"shared","instance_type":"m1","min_size":0,"max_size":3,"gpu_count":1,"shared_teams":["t9"]}'
  wide=$(python3 -c 'import json; print(json.dumps({"uid": "u-0", "name": "n-0", **{f"m{i:04}": f"v{i}" for i in range(1997)}}, separators=(",", ":")))')
  printf '%-58s %s\n' "case" "peak MiB"
  c() { printf '%-58s %s\n' "$1" "$(peak "$2" "$3" "$4" "$5" "$6")"; }
  c "trainjob list, 10,000 full training jobs" "cluster trainjob list" 10000 0 "$job" "$job"
  c "compute-pool list, 20,000 full compute pools" "cluster compute-pool list" 20000 0 "$pool" "$pool"
  c "trainjob list, 10,000 full training jobs, pages of 1,000" "cluster trainjob list" 10000 1000 "$job" "$job"
  for l in "trainjob list" "nemo training-run list" "dynamo list" "nim list" "inference-endpoint list"; do
    c "$l, 5,000 few-member" "cluster $l" 5000 0 "$few" "$few"
  done
  c "trainjob list, 10,000 few-member in 100 pages" "cluster trainjob list" 10000 100 "$few" "$few"
  c "workspace list, 10,000 few-member" "cluster workspace list" 10000 0 "$few" "$few"
  c "team list, 100,000 teams of id and name" "team list" 100000 0 "$team_few" "$team_few"
  c "team list, 2,000 members then 99,999 empty" "team list" 100000 0 "{\"node\":$wide}" '{"node":{}}'
  c "workspace list, 2,000 members then 99,999 empty" "cluster workspace list" 100000 0 "$wide" '{}'
  c "trainjob list, 100,000 full training jobs" "cluster trainjob list" 100000 0 "$job" "$job"
  for l in "trainjob list" "nemo training-run list" "workspace list" "namespace list"; do
    c "$l, 1,000,000 empty" "cluster $l" 1000000 0 '{}' '{}'
  done
  # an answer at the HTTP layer's cap: only for a build whose budget bounds it
  if [[ -n ${CAP:-} ]]; then
    c "trainjob list, 255 MiB of empty records" "cluster trainjob list" $((255 * 1048576 / 3)) 0 '{}' '{}'
  fi
  exit 0
fi

printf '%-40s %7s %9s %9s %6s %9s %9s %6s\n' leaf N honest full ratio "h/pages" "f/pages" ratio
mapfile -t all < <(leaves)
for leaf in "${all[@]}"; do
  [[ -z ${LEAVES:-} ]] || grep -Eq "$LEAVES" <<<"$leaf" || continue
  one=$few
  [[ $leaf == team* ]] && one=$team_few
  rec=$(full_of "$leaf" "$one") || true
  if [[ -z $rec ]]; then
    printf '%-40s not listed with one record: %s\n' "$leaf" "$(head -c 70 "$home/err" 2>/dev/null | tr '\n' ' ')"
    continue
  fi
  for n in "${sizes[@]}"; do
    h=$(peak "$leaf" "$n" 0 "$one" "$one")
    f=$(peak "$leaf" "$n" 0 "$rec" "$rec")
    hp=$(peak "$leaf" "$n" 1000 "$one" "$one")
    fp=$(peak "$leaf" "$n" 1000 "$rec" "$rec")
    short() {
      [[ $1 == refused* ]] || { echo "$1"; return; }
      echo refused
      [[ -z ${VERBOSE:-} ]] || echo "$leaf: $1" >&2
    }
    h=$(short "$h") f=$(short "$f") hp=$(short "$hp") fp=$(short "$fp")
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else printf "-" }'; }
    printf '%-40s %7s %9s %9s %6s %9s %9s %6s\n' "$leaf" "$n" "$h" "$f" "$(ratio "$h" "$f")" "$hp" "$fp" \
      "$(ratio "$hp" "$fp")"
  done
done
