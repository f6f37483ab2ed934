/*
 * Supplies two complete YAML inventories and a one-shot text substitution. Tests build a variant
 * by passing an inventory through the substitution, often nested, and hand the result to a parser.
 * Since error texts name line numbers, adding or moving a fixture line shifts the expected values.
 */
#pragma once
// Inventories the tests start from: valid, with every optional part set.

#include <string>

namespace zrk::microcloud::testdata {

inline const std::string kMicrocloud = R"(ssh_user: ops
lxd_api_vip: 10.0.0.100
nodes:
  - name: mc1
    management_address: 10.0.0.11
    ceph_public_address: 10.1.0.11
    ovn_uplink_interface: enp5s0
    disks: {ceph_osd: /dev/disk/by-id/osd-1, local_pool: [/dev/sdc, /dev/sdd]}
  - name: mc2
    management_address: 10.0.0.12
    ceph_public_address: 10.1.0.12
    ovn_uplink_interface: enp5s0
    disks: {ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}
  - name: mc3
    management_address: 10.0.0.13
    ceph_public_address: 10.1.0.13
    ovn_uplink_interface: enp5s0
    disks: {ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}
networks:
  management: {cidr: 10.0.0.0/24, vrrp_router_id: 7}
  ceph_public: {cidr: 10.1.0.0/24}
  ceph_replication: {cidr: 10.2.0.0/24}
  ovn_uplink:
    gateway: 192.168.8.1/24
    ovn_ranges: 192.168.8.100-192.168.8.199
    dnat_host_range: 200-202
    kubernetes_api_address: 192.168.8.50
  ovn_overlay: {gateway: 10.234.20.1/24, kubernetes_api_address: 10.234.20.50}
snaps:
  lxd: {channel: 5.21/stable, version_prefix: "5.21"}
  microovn: {channel: 24.03/stable}
  microceph: {channel: squid/stable}
  microcloud: {channel: 2/stable}
ceph: {dashboard: false}
host_tuning: {txqueuelen_interfaces: [enp5s0], zfs_arc_max_gib: 8, gpu_passthrough: true}
corvane: {settings_template: settings.yaml, dev_mode: true}
)";

// Names osd_disk and leaves out osd_loop_size, because setting both is refused.
inline const std::string kSingleNode = R"(ssh_user: ops
node: {name: host1, address: 10.0.0.5, lxd_storage_device: /dev/nvme0n1}
ceph: {osd_disk: /dev/sdb}
snaps:
  lxd: {channel: 5.21/stable}
  microceph: {channel: squid/stable}
)";

// `text` with the first occurrence of `from` replaced.
inline std::string with(std::string text, const std::string& from, const std::string& to) {
  // Text that does not occur comes back unchanged and without an error, so a misspelt from tests
  // the plain fixture.
  auto pos = text.find(from);
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

}  // namespace zrk::microcloud::testdata
