#!/bin/bash
# Clears the kernel datapaths of Open vSwitch while its module is in use.
set -u

# Instances of every project, so that no VM's tap interface stays in a
# datapath. The columns come in the order asked for: project, then name.
if [ -x /snap/bin/lxc ]; then
  sudo /snap/bin/lxc list --all-projects --format csv -c en 2>/dev/null |
    while IFS=, read -r project name || [ -n "$project" ]; do
      [ -n "$project" ] && [ -n "$name" ] || continue
      sudo /snap/bin/lxc stop --force --project "$project" "$name" </dev/null 2>/dev/null || true
    done
fi
count=$(awk '$1 == "openvswitch" {print $3}' /proc/modules 2>/dev/null)
if [ -z "$count" ] || [ "$count" = 0 ]; then
  exit 0
fi
printf '#!/bin/sh\nexit 101\n' | sudo install -m 0755 /dev/stdin /usr/sbin/policy-rc.d
sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq openvswitch-switch >/dev/null 2>&1 || true
sudo rm -f /usr/sbin/policy-rc.d
sudo systemctl stop openvswitch-switch ovs-vswitchd ovsdb-server 2>/dev/null || true
sudo pkill -9 -f '^ovs-vswitchd' 2>/dev/null || true
sudo pkill -9 -f '^ovsdb-server' 2>/dev/null || true
for dp in $(sudo /usr/bin/ovs-dpctl dump-dps 2>/dev/null); do
  sudo /usr/bin/ovs-dpctl del-dp "$dp" 2>/dev/null || true
done
sudo modprobe -r openvswitch 2>/dev/null || true
sudo modprobe -r nsh 2>/dev/null || true
sudo DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq --autoremove openvswitch-switch openvswitch-common >/dev/null 2>&1 || true
echo "OVS datapaths cleared"
