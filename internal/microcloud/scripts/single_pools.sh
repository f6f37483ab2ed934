#!/bin/bash
# CephFS and LXD's Ceph pools remote (RBD) and remote-fs (CephFS), then the
# CSI subvolume group, every pool at size 1.
set -euo pipefail

fs_count=$(sudo microceph.ceph fs ls --format json 2>/dev/null | grep -c '"name"' || true)
if [ "${fs_count:-0}" = 0 ]; then
  sudo microceph.ceph osd pool create lxd_cephfs_meta 32 || true
  sudo microceph.ceph osd pool create lxd_cephfs_data 32 || true
  sudo microceph.ceph fs new lxd_cephfs lxd_cephfs_meta lxd_cephfs_data
fi
# lxc storage create reads piped YAML from standard input: give it none.
if ! sudo lxc storage show remote >/dev/null 2>&1; then
  sudo lxc storage create remote ceph ceph.osd.pool_name=lxd_remote </dev/null
fi
if ! sudo lxc storage show remote-fs >/dev/null 2>&1; then
  sudo lxc storage create remote-fs cephfs cephfs.path=lxd_cephfs/lxd cephfs.user.name=admin </dev/null
fi
# Only now: the group makes /volumes at the root, and LXD refuses a CephFS
# path that is not empty.
sudo microceph.ceph fs subvolumegroup create lxd_cephfs csi || true
sudo microceph.ceph fs authorize lxd_cephfs client.fs-client / rw >/dev/null || true
for pool in lxd_remote lxd_cephfs_meta lxd_cephfs_data; do
  sudo microceph.ceph osd pool set "$pool" size 1 --yes-i-really-mean-it ||
    sudo microceph.ceph osd pool set "$pool" size 1 || true
  sudo microceph.ceph osd pool set "$pool" min_size 1 || true
done
for pool in default remote remote-fs; do
  state=$(sudo lxc storage show "$pool" 2>/dev/null | awk '/^status:/ {print $2}' || true)
  if [ "$state" != Created ]; then
    echo "ERROR: storage pool $pool is ${state:-MISSING}" >&2
    sudo lxc storage list >&2 || true
    exit 1
  fi
done
echo "storage pools default, remote and remote-fs Created"
