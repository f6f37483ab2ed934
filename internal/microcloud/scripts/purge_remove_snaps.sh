#!/bin/bash
# Removes the four snaps. snap remove can be refused outright (a conflicting
# change, snapd restarting) without queueing anything, hence the retries.
set -u

present_snaps() {
  local present=""
  for s in microcloud microceph microovn lxd; do
    if snap list "$s" >/dev/null 2>&1; then
      present="$present $s"
    fi
  done
  echo "${present# }"
}

wait_for_changes() {
  local i
  for i in $(seq 1 60); do
    if ! snap changes 2>/dev/null | grep -Eq '^[0-9]+ +(Doing|Do|Undo|Undoing) '; then
      return 0
    fi
    sleep 2
  done
}

for attempt in 1 2 3 4 5; do
  wait_for_changes
  present=$(present_snaps)
  if [ -z "$present" ]; then
    echo purged
    exit 0
  fi
  echo "removing $present (attempt $attempt)"
  # shellcheck disable=SC2086
  sudo snap remove --purge $present 2>&1 | while IFS= read -r line; do
    [ -n "$line" ] && echo "  $line"
  done || true
done
present=$(present_snaps)
if [ -z "$present" ]; then
  echo purged
  exit 0
fi
echo "ERROR snaps still installed: $present" >&2
exit 1
