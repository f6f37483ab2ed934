#!/bin/bash
# Removes what a previous deployment left: the platform's LXD projects and
# trust certificates, the snaps, and the contents of the devices. The snap's
# own lxc is used throughout, never the one found on the path.
set -u

LXC=/snap/bin/lxc
if [ -x "$LXC" ] && sudo "$LXC" info >/dev/null 2>&1; then
  # While LXD runs, so that no ZFS dataset is left orphaned.
  for proj in $(sudo "$LXC" project list --format csv 2>/dev/null | cut -d, -f1 | sed 's/ (current)$//'); do
    [ "$proj" = default ] && continue
    echo "deleting project $proj"
    for inst in $(sudo "$LXC" list --project "$proj" --format csv -c n 2>/dev/null); do
      sudo "$LXC" delete --force --project "$proj" "$inst" 2>/dev/null || true
    done
    for prof in $(sudo "$LXC" profile list --project "$proj" --format csv 2>/dev/null | cut -d, -f1); do
      [ "$prof" = default ] && continue
      sudo "$LXC" profile delete --project "$proj" "$prof" 2>/dev/null || true
    done
    sudo "$LXC" project delete "$proj" 2>/dev/null || true
  done
  sudo "$LXC" config trust list --format csv 2>/dev/null | while IFS=, read -r _ name _ fingerprint _; do
    case "$name" in
      corvane-*) sudo "$LXC" config trust remove "$fingerprint" 2>/dev/null || true ;;
    esac
  done
fi

for pattern in '^radosgw-admin' '^lxc storage create' '^microcephd' '^/snap/lxd/.+/bin/qemu'; do
  sudo pkill -9 -f "$pattern" 2>/dev/null || true
done

sudo zpool destroy -f default 2>/dev/null || true
sudo zpool labelclear -f {{ q .Inv.Node.LXDStorageDevice }} 2>/dev/null || true

present_snaps() {
  local present=""
  for s in lxd microceph; do
    if snap list "$s" >/dev/null 2>&1; then
      present="$present $s"
    fi
  done
  echo "${present# }"
}
for attempt in 1 2 3 4 5; do
  for _ in $(seq 1 60); do
    snap changes 2>/dev/null | grep -Eq '^[0-9]+ +(Doing|Do|Undo|Undoing) ' || break
    sleep 2
  done
  present=$(present_snaps)
  [ -z "$present" ] && break
  echo "removing $present (attempt $attempt)"
  # shellcheck disable=SC2086
  sudo snap remove --purge $present 2>&1 | while IFS= read -r line; do
    [ -n "$line" ] && echo "  $line"
  done || true
done
present=$(present_snaps)
if [ -n "$present" ]; then
  echo "ERROR snaps still installed: $present" >&2
  exit 1
fi

sudo modprobe -r zfs 2>/dev/null || true
sudo dmsetup remove_all 2>/dev/null || true
for d in {{ q .Inv.Node.LXDStorageDevice }}{{ if .Inv.Ceph.OSDDisk }} {{ q .Inv.Ceph.OSDDisk }}{{ end }}; do
  sudo wipefs -a "$d" >/dev/null 2>&1 || true
  sudo dd if=/dev/zero of="$d" bs=1M count=10 conv=fsync status=none 2>/dev/null || true
done
echo "devices wiped"
