#!/bin/bash
# Swap off, LXD's installer socket masked, instances stopped and every kernel
# RBD mapping released while Ceph still runs. Whether the mappings are gone
# is checked, and reported, by the caller.
set -u

sudo swapoff -a || true
sudo sed -i '/swap/d' /etc/fstab || true
sudo systemctl stop lxd-installer.socket 2>/dev/null || true
sudo systemctl mask lxd-installer.socket 2>/dev/null || true
if [ -x /snap/bin/lxc ]; then
  for inst in $(sudo /snap/bin/lxc list --format csv -c n 2>/dev/null); do
    sudo /snap/bin/lxc stop --force "$inst" 2>/dev/null || true
  done
fi
if [ -d /sys/bus/rbd/devices ]; then
  for dev in /sys/bus/rbd/devices/*; do
    [ -e "$dev" ] || continue
    echo "$(basename "$dev") force" | sudo tee /sys/bus/rbd/remove_single_major >/dev/null 2>&1 || true
  done
fi
