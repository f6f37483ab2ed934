#!/bin/bash
# Installs the four snaps from the inventory's channels, LXD at the revision
# the anchor resolved, connects and holds them.
set -euo pipefail

MICROOVN_CHANNEL={{ q .Inv.Snaps.MicroOVN.Channel }}
LXD_CHANNEL={{ q .Inv.Snaps.LXD.Channel }}
LXD_REVISION={{ q .LXDRevision }}
MICROCLOUD_CHANNEL={{ q .Inv.Snaps.MicroCloud.Channel }}
MICROCEPH_CHANNEL={{ q .Inv.Snaps.MicroCeph.Channel }}

sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zfsutils-linux >/dev/null 2>&1 || true
# A fresh snapd forgets interface auto-connections of removed snaps.
sudo systemctl restart snapd
sleep 3

# MicroOVN's install hook refuses to run over Open vSwitch state.
sudo pkill -9 -f '^ovs-vswitchd' 2>/dev/null || true
sudo pkill -9 -f '^ovsdb-server' 2>/dev/null || true
sudo rm -rf /var/run/openvswitch /run/openvswitch || true
for path in /sys/class/net/*; do
  ifc=$(basename "$path")
  if [ "$(basename "$(readlink -f "$path/master" 2>/dev/null)" 2>/dev/null || true)" = ovs-system ]; then
    sudo ip link set "$ifc" nomaster 2>/dev/null || true
  fi
done
sudo ip link delete ovs-system 2>/dev/null || true
sudo ip link delete br-int 2>/dev/null || true
for i in 0 1 2 3 4 5 6 7 8 9; do
  sudo ip link delete "lxdovn$i" 2>/dev/null || true
done
for path in /sys/class/net/genev_sys_*; do
  [ -e "$path" ] || continue
  sudo ip link delete "$(basename "$path")" 2>/dev/null || true
done
sudo modprobe -r openvswitch 2>/dev/null || true
sudo modprobe -r nsh 2>/dev/null || true

installed=0
for attempt in 1 2 3 4 5; do
  if sudo snap install microovn --channel="$MICROOVN_CHANNEL" 2>&1 | tail -n 1; then
    installed=1
    break
  fi
  echo "WARN: microovn install failed on attempt ${attempt}/5; retrying"
  sleep 10
done
if [ "$installed" != 1 ]; then
  echo "ERROR: failed to install microovn from channel ${MICROOVN_CHANNEL}" >&2
  exit 1
fi

sudo snap install lxd --channel="$LXD_CHANNEL" --revision="$LXD_REVISION" 2>&1 | tail -n 1
sudo snap install microcloud --channel="$MICROCLOUD_CHANNEL" 2>&1 | tail -n 1
sudo snap install microceph --channel="$MICROCEPH_CHANNEL" 2>&1 | tail -n 1

sudo snap connect microcloud:lxd lxd:lxd
sudo snap connect microcloud:microceph microceph:microceph
sudo snap connect microcloud:microovn microovn:microovn
for plug in mount-observe block-devices hardware-observe dm-crypt microceph-support process-control load-rbd; do
  sudo snap connect "microceph:$plug"
done
sudo snap connect lxd:ceph-conf microceph:ceph-conf

sudo snap refresh microovn --channel="$MICROOVN_CHANNEL" >/dev/null 2>&1 || true
sudo snap refresh lxd --channel="$LXD_CHANNEL" --revision="$LXD_REVISION" >/dev/null 2>&1 || true
sudo snap refresh microceph --channel="$MICROCEPH_CHANNEL" >/dev/null 2>&1 || true
sudo snap refresh microcloud --channel="$MICROCLOUD_CHANNEL" >/dev/null 2>&1 || true
sudo snap refresh --hold microcloud lxd microceph microovn >/dev/null 2>&1 || true
echo "snaps installed"
