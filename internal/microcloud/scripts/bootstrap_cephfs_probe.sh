#!/bin/bash
# Succeeds once the kernel can mount CephFS. Creates nothing in the file
# system's root: LXD refuses a remote-fs pool on a CephFS path that is not
# empty.
set -e

MNT=/mnt/lxd-cephfs-probe
sudo mkdir -p "$MNT"
sudo umount "$MNT" 2>/dev/null || true
mons=$(sudo microceph.ceph mon dump 2>/dev/null | grep -oE '[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+:6789' | paste -sd, - || true)
tab=$(sudo mktemp)
trap 'sudo rm -f "$tab"' EXIT
key=$(sudo microceph.ceph auth get-key client.admin 2>/dev/null || true)
if [ -n "$mons" ] && [ -n "$key" ]; then
  # The key goes only into the root-only table, never onto a command line.
  printf '%s:/ %s ceph mds_namespace=lxd_cephfs,name=admin,secret=%s,_netdev,noauto 0 0\n' "$mons" "$MNT" "$key" |
    sudo tee "$tab" >/dev/null
  if sudo timeout 20 mount --fstab "$tab" "$MNT" 2>/tmp/lxd-cephfs-mount.err; then
    sudo umount "$MNT"
    exit 0
  fi
fi
sudo umount "$MNT" 2>/dev/null || true
exit 1
