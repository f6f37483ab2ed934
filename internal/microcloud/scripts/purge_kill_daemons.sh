#!/bin/bash
# Kills the site's daemons; QEMU and virtiofsd first, since left orphaned
# they would outlive the snaps and hold the ZFS devices open.
set -u

for pattern in \
  '^/snap/lxd/.+/bin/qemu' \
  '^/snap/lxd/.+/bin/virtiofsd' \
  '^lxd --logfile' \
  '^/snap/lxd/.+/bin/lxd' \
  '^/bin/sh /snap/lxd/.+/daemon\.start' \
  '^microovnd' \
  '^ovn-northd' \
  '^ovn-controller' \
  '^ovsdb-server' \
  '^ovs-vswitchd' \
  '^microcephd' \
  '^ceph-osd' \
  '^ceph-mon' \
  '^ceph-mds' \
  '^ceph-mgr' \
  '^radosgw'; do
  sudo pkill -9 -f "$pattern" 2>/dev/null || true
done
echo "daemons killed"
