#!/bin/bash
# Makes sure that the ZFS pool behind LXD's local pool exists, holds every
# local_pool device and has LXD's dataset tree: the preseed often fails at
# ZFS creation after a wipe.
set -euo pipefail

ZPOOL=/usr/sbin/zpool
ZFS=/usr/sbin/zfs
primary={{ q .PrimaryLocalDisk }}

zero_ends() {
  local dev=$1 sectors
  sudo dd if=/dev/zero of="$dev" bs=1M count=8 conv=fsync status=none 2>/dev/null || true
  sectors=$(sudo blockdev --getsz "$dev" 2>/dev/null || echo 0)
  if [ "$sectors" -gt 16384 ]; then
    sudo dd if=/dev/zero of="$dev" bs=1M count=8 seek=$(( (sectors - 16384) / 2048 )) conv=fsync status=none 2>/dev/null || true
  fi
}

in_pool() {
  local dev=$1 status resolved
  status=$(sudo "$ZPOOL" status -P local 2>/dev/null || true)
  if printf '%s\n' "$status" | grep -qF -- "$dev"; then
    return 0
  fi
  resolved=$(readlink -f "$dev" 2>/dev/null || true)
  [ -n "$resolved" ] && printf '%s\n' "$status" | grep -qF -- "$resolved"
}

if ! sudo "$ZPOOL" list local >/dev/null 2>&1; then
  echo "ZFS pool 'local' missing; creating it"
  sudo wipefs -a "$primary" >/dev/null 2>&1 || true
  sudo sgdisk --zap-all "$primary" >/dev/null 2>&1 || true
  sudo "$ZPOOL" create -f -m none -O compression=on local "$primary"
fi

for extra in{{ range .ExtraLocalDisks }} {{ q . }}{{ end }}; do
  if in_pool "$extra"; then
    echo "ZFS pool 'local' already includes $extra"
    continue
  fi
  echo "adding $extra to ZFS pool 'local'"
  sudo "$ZPOOL" labelclear -f "$extra" 2>/dev/null || true
  sudo wipefs -af "$extra" >/dev/null 2>&1 || true
  zero_ends "$extra"
  sudo "$ZPOOL" add -f local "$extra"
  if ! in_pool "$extra"; then
    echo "ERROR: $extra is not in ZFS pool 'local'" >&2
    exit 1
  fi
done

if ! sudo "$ZFS" list local/images >/dev/null 2>&1; then
  echo "creating LXD dataset tree"
  for ds in buckets containers custom custom/default_images deleted deleted/buckets deleted/containers \
            deleted/custom deleted/images deleted/virtual-machines images virtual-machines; do
    sudo "$ZFS" create -o mountpoint=legacy "local/$ds" 2>/dev/null || true
  done
fi
echo "ZFS pool 'local' ready"
