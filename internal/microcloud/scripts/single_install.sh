#!/bin/bash
# Installs LXD and MicroCeph from their channels, connects and holds them.
# LXD follows its channel here; it is not pinned to a revision.
set -euo pipefail

sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zfsutils-linux >/dev/null 2>&1 || true
sudo snap install lxd --channel={{ q .Inv.Snaps.LXD.Channel }} 2>&1 | tail -n 1
sudo snap install microceph --channel={{ q .Inv.Snaps.MicroCeph.Channel }} 2>&1 | tail -n 1
for plug in mount-observe block-devices hardware-observe dm-crypt microceph-support process-control load-rbd; do
  sudo snap connect "microceph:$plug" || true
done
sudo snap connect lxd:ceph-conf microceph:ceph-conf || true
sudo snap refresh --hold lxd microceph >/dev/null 2>&1 || true

sudo lxd waitready --timeout 60 || true
for _ in $(seq 1 60); do
  sudo lxc info >/dev/null 2>&1 && break
  sleep 1
done
sudo lxc info >/dev/null
echo "snaps installed"
