// network list|get|create|update|delete: the networks of one cluster at the
// top level, the name given as an argument and the type as --type.

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/cluster_network.hpp"
#include "cmd/cluster/tarnwell_client.hpp"

namespace zrk::cmd {

void attachNetworkCommands(cli::Command& group) {
  constexpr auto one = cli::ArgCheck::Exactly(1);

  clusterLeaf(group, networkListCmd("List networks on a cluster"));
  clusterLeaf(group, networkGetCmd("Get details of a network"));

  auto& create = clusterLeaf(
      group, {.use = "create [name]",
              .shortHelp = "Create a network on a cluster",
              .args = one,
              .run = [](cli::Command& c, const cli::Args& a) { return runNetworkCreate(c, a[0], "type"); }});
  auto& cf = create.Flags();
  cf.String("type", 't', "macvlan", "CNI type: macvlan, ipvlan, host-device, sriov");
  cf.String("iface-name", 0, "", "interface name inside pods");
  cf.String("bridge", 0, "", "host interface or bridge to attach");
  cf.Int("vlan", 0, 0, "VLAN ID");
  cf.Int("mtu", 0, 0, "MTU (0 for plugin default)");
  cf.String("ipam-type", 0, "nv-ipam", "IPAM type");
  cf.String("ip-range", 0, "", "IPAM CIDR range");
  cf.String("gateway", 0, "", "IPAM gateway IP");
  cf.Strings("exclude", 0, {}, "CIDRs to exclude from IPAM");
  cf.Strings("route", 0, {}, "route JSON objects");
  cf.Int("per-node-block-size", 0, 0, "NV-IPAM addresses allocated per node");

  auto& update = clusterLeaf(group, networkUpdateCmd("Update a network on a cluster", "type"));
  auto& uf = update.Flags();
  uf.String("type", 't', "", "CNI type");
  uf.String("iface-name", 0, "", "interface name inside pods");
  uf.String("bridge", 0, "", "host interface or bridge");
  uf.Int("vlan", 0, 0, "VLAN ID");
  uf.Int("mtu", 0, 0, "MTU");
  uf.String("ip-range", 0, "", "IPAM CIDR range");
  uf.String("gateway", 0, "", "IPAM gateway IP");

  clusterLeaf(group, networkDeleteCmd("Delete a network from a cluster"));
}

}  // namespace zrk::cmd
