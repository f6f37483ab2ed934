#!/bin/bash
# Host limits, NIC queue lengths, kernel settings and the ZFS ARC cap that
# LXD hosts need. Every file lives under /etc and survives a reboot.
set -u

sudo install -m 0644 /dev/stdin /etc/security/limits.d/corvane-limits.conf <<'LIMITS_EOF'
*    soft nofile  1048576
*    hard nofile  1048576
root soft nofile  1048576
root hard nofile  1048576
*    soft memlock unlimited
*    hard memlock unlimited
root soft memlock unlimited
root hard memlock unlimited
LIMITS_EOF

patterns=({{ range .Inv.Tuning.TxQueueLenInterfaces }}{{ q . }} {{ end }}'br*' 'lxdbr*' 'ovs-system' 'lxdovn*' 'genev_sys_*')
rules=""
for p in "${patterns[@]}"; do
  rules+="ACTION==\"add|change\", SUBSYSTEM==\"net\", KERNEL==\"$p\", RUN+=\"/sbin/ip link set %k txqueuelen 10000\""$'\n'
done
printf '%s' "$rules" | sudo install -m 0644 /dev/stdin /etc/udev/rules.d/60-corvane-txqueuelen.rules
sudo udevadm control --reload-rules
sudo udevadm trigger --action=change --subsystem-match=net

for path in /sys/class/net/*; do
  ifc=$(basename "$path")
  [ "$ifc" = lo ] && continue
  match=0
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    [[ "$ifc" == $p ]] && match=1
  done
  [ -e "$path/device" ] && match=1
  if [ "$match" = 1 ]; then
    sudo ip link set "$ifc" txqueuelen 10000 2>/dev/null || true
  fi
done

sudo install -m 0644 /dev/stdin /etc/sysctl.d/corvane.conf <<'SYSCTL_EOF'
# LXD host settings
fs.aio-max-nr = 524288
fs.inotify.max_queued_events = 1048576
fs.inotify.max_user_instances = 1048576
fs.inotify.max_user_watches = 1048576
kernel.dmesg_restrict = 1
kernel.keys.maxbytes = 2000000
kernel.keys.maxkeys = 2000
net.core.bpf_jit_limit = 1000000000
net.core.netdev_max_backlog = 182757
net.ipv4.neigh.default.gc_thresh3 = 8192
net.ipv6.neigh.default.gc_thresh3 = 8192
vm.max_map_count = 262144
SYSCTL_EOF
while IFS= read -r setting; do
  case "$setting" in ''|'#'*) continue ;; esac
  setting=${setting// /}
  if ! sudo sysctl -w "$setting" >/dev/null 2>&1; then
    echo "WARN: failed to apply sysctl $setting" >&2
  fi
done < /etc/sysctl.d/corvane.conf

arc_bytes=$(( {{ .Inv.Tuning.ZFSARCMaxGiB }} * 1024 * 1024 * 1024 ))
echo "$arc_bytes" | sudo tee /sys/module/zfs/parameters/zfs_arc_max >/dev/null 2>&1 || true
echo "options zfs zfs_arc_max=$arc_bytes" | sudo tee /etc/modprobe.d/zfs-arc.conf >/dev/null
echo "limits, sysctl, txqueuelen and ZFS ARC cap set"
