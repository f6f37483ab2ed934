#!/bin/bash
# Checks that the host answers with passwordless sudo, carries node.name and
# has its devices.
set -euo pipefail

if ! sudo -n true 2>/dev/null; then
  echo "ERROR: $(id -un) has no passwordless sudo on $(hostname)" >&2
  exit 1
fi
want={{ q .Inv.Node.Name }}
if [ "$(hostname)" != "$want" ]; then
  echo "ERROR: hostname is $(hostname), inventory says $want" >&2
  exit 1
fi
for d in {{ q .Inv.Node.LXDStorageDevice }}{{ if .Inv.Ceph.OSDDisk }} {{ q .Inv.Ceph.OSDDisk }}{{ end }}; do
  if [ ! -e "$d" ]; then
    echo "ERROR: device $d does not exist" >&2
    exit 1
  fi
done
echo ok
