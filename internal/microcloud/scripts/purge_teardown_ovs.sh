#!/bin/bash
# Removes the Open vSwitch kernel state that MicroOVN's installation refuses
# to run over. The uplink NIC is detached first, so that deleting ovs-system
# does not take it down.
set -u

for path in /sys/class/net/*; do
  ifc=$(basename "$path")
  if [ "$(basename "$(readlink -f "$path/master" 2>/dev/null)" 2>/dev/null)" = ovs-system ]; then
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
echo "OVS interfaces removed"
