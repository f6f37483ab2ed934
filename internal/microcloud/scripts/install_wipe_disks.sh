#!/bin/bash
# Wipes the data disks before any snap is installed, so that no ZFS module
# keeps old pool metadata of them.
set -u

zero_ends() {
  local dev=$1 sectors
  sudo dd if=/dev/zero of="$dev" bs=1M count=8 conv=fsync status=none 2>/dev/null || true
  sectors=$(sudo blockdev --getsz "$dev" 2>/dev/null || echo 0)
  if [ "$sectors" -gt 16384 ]; then
    sudo dd if=/dev/zero of="$dev" bs=1M count=8 seek=$(( (sectors - 16384) / 2048 )) conv=fsync status=none 2>/dev/null || true
  fi
}

sudo modprobe -r zfs 2>/dev/null || true
sudo dmsetup remove_all 2>/dev/null || true

osd={{ q .Node.Disks.CephOSD }}
if ! sudo blkdiscard -f "$osd" 2>/dev/null; then
  sudo dd if=/dev/zero of="$osd" bs=1M count=100 conv=fsync status=none 2>/dev/null || true
fi

sudo zpool destroy -f local 2>/dev/null || true

primary={{ q .PrimaryLocalDisk }}
for part in "$primary"-part[0-9]*; do
  [ -e "$part" ] || continue
  sudo wipefs -af "$part" 2>/dev/null || true
done
sudo wipefs -a "$primary" 2>/dev/null || true
sudo sgdisk --zap-all "$primary" >/dev/null 2>&1 || true
zero_ends "$primary"

for extra in{{ range .ExtraLocalDisks }} {{ q . }}{{ end }}; do
  sudo zpool labelclear -f "$extra" 2>/dev/null || true
  sudo wipefs -af "$extra" 2>/dev/null || true
  zero_ends "$extra"
done
echo "disks wiped"
