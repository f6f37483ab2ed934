#!/bin/bash
# Reserves every NVIDIA PCI function for vfio-pci, so that LXD can pass GPUs
# and their audio functions through to virtual machines.
set -euo pipefail

devs=()
ids=()
for dev in /sys/bus/pci/devices/*; do
  [ -e "$dev/vendor" ] || continue
  if [ "$(cat "$dev/vendor")" = "0x10de" ]; then
    devs+=("$(basename "$dev")")
    ids+=("10de:$(sed 's/^0x//' "$dev/device")")
  fi
done
if [ "${#devs[@]}" -eq 0 ]; then
  echo "no NVIDIA devices, skipping GPU passthrough setup"
  exit 0
fi
idlist=$(printf '%s\n' "${ids[@]}" | sort -u | paste -sd, -)

printf 'blacklist nouveau\noptions nouveau modeset=0\n' | sudo tee /etc/modprobe.d/blacklist-nouveau.conf >/dev/null
want=$(printf 'options vfio-pci ids=%s\nsoftdep nouveau pre: vfio-pci\nsoftdep snd_hda_intel pre: vfio-pci\n' "$idlist")
have=$(cat /etc/modprobe.d/vfio-pci-nvidia.conf 2>/dev/null || true)
if [ "$want" != "$have" ]; then
  printf '%s\n' "$want" | sudo tee /etc/modprobe.d/vfio-pci-nvidia.conf >/dev/null
  sudo update-initramfs -u -k all
fi

for dev in "${devs[@]}"; do
  d=/sys/bus/pci/devices/$dev
  drv=""
  [ -e "$d/driver" ] && drv=$(basename "$(readlink -f "$d/driver")")
  if [ "$drv" != vfio-pci ]; then
    echo vfio-pci | sudo tee "$d/driver_override" >/dev/null
    if [ -n "$drv" ]; then
      echo "$dev" | sudo tee "$d/driver/unbind" >/dev/null
    fi
  fi
done

sudo modprobe -r nouveau 2>/dev/null || true
sudo modprobe vfio-pci

for dev in "${devs[@]}"; do
  d=/sys/bus/pci/devices/$dev
  if [ ! -e "$d/driver" ]; then
    echo "$dev" | sudo tee /sys/bus/pci/drivers/vfio-pci/bind >/dev/null
  fi
  drv=""
  [ -e "$d/driver" ] && drv=$(basename "$(readlink -f "$d/driver")")
  if [ "$drv" != vfio-pci ]; then
    echo "ERROR $dev bound to '${drv:-none}', expected vfio-pci" >&2
    exit 1
  fi
done
echo "${#devs[@]} NVIDIA function(s) bound to vfio-pci ($idlist)"
