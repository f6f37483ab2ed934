#!/bin/bash
# The Ceph dashboard over TLS on port 9444 under /ceph, where the platform's
# gateway proxies it. The options are set before the module first starts:
# changing them later crashes some Ceph builds.
set -euo pipefail

sudo microceph.ceph config set mgr mgr/dashboard/ssl_server_port 9444
sudo microceph.ceph config set mgr mgr/dashboard/server_port 0
sudo microceph.ceph config set mgr mgr/dashboard/ssl true
sudo microceph.ceph config set mgr mgr/dashboard/url_prefix /ceph
sudo microceph.ceph mgr module enable dashboard || true

TLS_DIR=/var/snap/microceph/common/dashboard-tls
sudo mkdir -p "$TLS_DIR"
sudo chmod 700 "$TLS_DIR"
if ! sudo test -s "$TLS_DIR/crt" || ! sudo test -s "$TLS_DIR/key"; then
  sudo openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=ceph-dashboard \
    -keyout "$TLS_DIR/key" -out "$TLS_DIR/crt" 2>/dev/null
  sudo chmod 600 "$TLS_DIR/key"
fi
sudo microceph.ceph dashboard set-ssl-certificate -i "$TLS_DIR/crt"
sudo microceph.ceph dashboard set-ssl-certificate-key -i "$TLS_DIR/key"
sleep 5

PW_FILE=$TLS_DIR/admin-password
if ! sudo test -s "$PW_FILE"; then
  sudo openssl rand -base64 24 | sudo tee "$PW_FILE" >/dev/null
  sudo chmod 600 "$PW_FILE"
fi
sudo microceph.ceph dashboard ac-user-create admin -i "$PW_FILE" administrator >/dev/null 2>&1 ||
  sudo microceph.ceph dashboard ac-user-set-password admin -i "$PW_FILE" >/dev/null 2>&1 || true
echo "Ceph dashboard admin password is in $PW_FILE on $(hostname)"

for _ in $(seq 1 30); do
  if curl -ksf -o /dev/null https://127.0.0.1:9444/ceph/; then
    echo "Ceph Dashboard responding on 9444 at /ceph/"
    exit 0
  fi
  sleep 2
done
echo "ERROR: Ceph Dashboard not responding on 9444 after 60s" >&2
sudo microceph.ceph health detail 2>/dev/null | grep -A2 MGR_MODULE >&2 || true
exit 1
