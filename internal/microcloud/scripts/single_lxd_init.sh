#!/bin/bash
# Initialises LXD from a preseed: the API on the host's address, a ZFS pool
# named default on the storage device and the lxdbr0 NAT bridge.
set -euo pipefail

sudo lxd init --preseed <<'PRESEED_EOF'
config:
  core.https_address: {{ yq .Inv.Node.HTTPSAddress }}
storage_pools:
  - name: default
    driver: zfs
    config:
      source: {{ yq .Inv.Node.LXDStorageDevice }}
networks:
  - name: lxdbr0
    type: bridge
    config:
      ipv4.address: auto
      ipv4.nat: "true"
      ipv6.address: none
profiles:
  - name: default
    devices:
      eth0:
        name: eth0
        network: lxdbr0
        type: nic
      root:
        path: /
        pool: default
        type: disk
PRESEED_EOF
sudo lxc storage show default >/dev/null
echo "LXD initialised, default pool on" {{ q .Inv.Node.LXDStorageDevice }}
