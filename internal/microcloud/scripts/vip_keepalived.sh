#!/bin/bash
# Floats the LXD API address across the nodes with keepalived (VRRP).
set -euo pipefail

sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends keepalived >/dev/null
addr={{ q .Node.ManagementAddress }}
iface=$(ip -4 -o addr show | awk -v a="$addr" '{split($4, p, "/"); if (p[1] == a) {print $2; exit}}')
if [ -z "$iface" ]; then
  echo "ERROR: no interface carries $addr" >&2
  exit 1
fi
sudo tee /etc/keepalived/keepalived.conf >/dev/null <<KEEPALIVED_EOF
vrrp_instance LXD_VIP {
    state {{ .VRRPState }}
    interface ${iface}
    virtual_router_id {{ .Inv.Networks.Management.VRRPRouterID }}
    priority {{ .VRRPPriority }}
    advert_int 1
    virtual_ipaddress {
        {{ .Inv.LXDAPIVIP }}/{{ .ManagementPrefixLen }}
    }
}
KEEPALIVED_EOF
sudo systemctl enable --now keepalived
sudo systemctl restart keepalived
echo "keepalived {{ .VRRPState }} (priority {{ .VRRPPriority }}) on ${iface}"
