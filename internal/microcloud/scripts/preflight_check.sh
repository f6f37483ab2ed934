#!/bin/bash
# Checks that the node answers with passwordless sudo, carries its inventory
# name and has every inventory disk.
set -euo pipefail

if ! sudo -n true 2>/dev/null; then
  echo "ERROR: $(id -un) has no passwordless sudo on $(hostname)" >&2
  exit 1
fi
want={{ q .Node.Name }}
if [ "$(hostname)" != "$want" ]; then
  echo "ERROR: hostname is $(hostname), inventory says $want" >&2
  exit 1
fi
for d in{{ range .Disks }} {{ q . }}{{ end }}; do
  if [ ! -e "$d" ]; then
    echo "ERROR: disk $d does not exist" >&2
    exit 1
  fi
done
echo ok
