#!/bin/bash
# A MicroCeph with one OSD (a disk or a loop file) and pool size 1.
set -euo pipefail

for _ in $(seq 1 15); do
  sudo microceph --help >/dev/null 2>&1 && break
  sleep 2
done
if ! sudo microceph cluster list >/dev/null 2>&1; then
  sudo microceph cluster bootstrap
fi
# Keeps the dashboard off LXD's 8443 and MicroCeph's 7443 even while disabled.
sudo microceph.ceph config set mgr mgr/dashboard/ssl_server_port 9444 || true
sudo microceph.ceph config set mgr mgr/dashboard/server_port 0 || true
sudo microceph.ceph config set global osd_pool_default_size 1
sudo microceph.ceph config set global osd_pool_default_min_size 1

osds=$(sudo microceph.ceph osd stat --format json 2>/dev/null | grep -o '"num_osds": *[0-9]*' | grep -o '[0-9]*$' || true)
if [ "$osds" = 0 ]; then
{{- if .Inv.Ceph.OSDDisk }}
  sudo microceph disk add {{ q .Inv.Ceph.OSDDisk }} --wipe
{{- else }}
  sudo microceph disk add {{ q (printf "loop,%s,1" .Inv.Ceph.OSDLoopSize) }}
{{- end }}
fi

for _ in $(seq 1 30); do
  health=$(sudo microceph.ceph health 2>/dev/null | awk '{print $1}' || true)
  case "$health" in
    HEALTH_OK|HEALTH_WARN)
      echo "ceph health: $health"
      exit 0
      ;;
    HEALTH_ERR)
      echo "ERROR: ceph is HEALTH_ERR" >&2
      sudo microceph.ceph status >&2 || true
      sudo microceph.ceph osd tree >&2 || true
      exit 1
      ;;
  esac
  sleep 2
done
echo "ERROR: ceph never reported its health" >&2
exit 1
