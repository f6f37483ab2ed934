#!/bin/bash
# Destroys every ZFS pool and clears the labels of the inventory's disks.
set -u

for pool in $(sudo zpool list -H -o name 2>/dev/null); do
  sudo zpool destroy -f "$pool" 2>/dev/null || true
done
for d in{{ range .Disks }} {{ q . }}{{ end }}; do
  for p in "$d" "$d-part1" "$d-part9"; do
    sudo zpool labelclear -f "$p" 2>/dev/null || true
  done
done
echo "ZFS pools destroyed, labels cleared"
