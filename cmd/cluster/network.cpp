// network list|get|create|update|delete: the networks of one cluster at the
// top level, the name given as an argument and the type as --type.

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/cluster_network.hpp"
#include "cmd/cluster/tarnwell_client.hpp"

namespace zrk::cmd {

void attachNetworkCommands(cli::Command& group) {
  constexpr auto one = cli::ArgCheck::Exactly(1);

  group.AddCommand(networkListCmd("List networks on a cluster"));
  group.AddCommand(networkGetCmd("Get details of a network"));

  auto create =
      newClusterLeaf(group, {.use = "create [name]", .shortHelp = "Create a network on a cluster", .args = one});
  auto& cf = create.cmd.Flags();
  // create fills every member of NetworkFlags, with macvlan and nv-ipam as the defaults for the
  // network and IPAM types.
  const NetworkFlags flags{
      .type = cf.String("type", 't', "macvlan", "CNI type: macvlan, ipvlan, host-device, sriov"),
      .ifaceName = cf.String("iface-name", 0, "", "interface name inside pods"),
      .bridge = cf.String("bridge", 0, "", "host interface or bridge to attach"),
      .vlan = cf.Int("vlan", 0, 0, "VLAN ID"),
      .mtu = cf.Int("mtu", 0, 0, "MTU (0 for plugin default)"),
      .ipam = {.ipamType = cf.String("ipam-type", 0, "nv-ipam", "IPAM type"),
               .ipRange = cf.String("ip-range", 0, "", "IPAM CIDR range"),
               .gateway = cf.String("gateway", 0, "", "IPAM gateway IP"),
               .perNodeBlockSize = cf.Int("per-node-block-size", 0, 0, "NV-IPAM addresses allocated per node"),
               .exclude = cf.Strings("exclude", 0, {}, "CIDRs to exclude from IPAM"),
               .route = cf.Strings("route", 0, {}, "route JSON objects")},
  };
  // The handles are copied into the callback, because the local flags are gone by the time the
  // command runs. a[0] exists since the spec demands exactly one argument.
  create.cmd.run = [cluster = create.cluster, flags](cli::Command& c, const cli::Args& a) {
    return runNetworkCreate(c, cluster, a[0], flags);
  };

  // The callback declares the flags on the flag set it is handed. The IPAM type, block size,
  // exclude and route members are left out, so update offers no such flags and those handles refer
  // to nothing declared; code that reads them must allow for that. --type has an empty default
  // here, so the macvlan default of create is not carried into an update.
  group.AddCommand(networkUpdateCmd("Update a network on a cluster", [](cli::FlagSet& uf) {
    return NetworkFlags{
        .type = uf.String("type", 't', "", "CNI type"),
        .ifaceName = uf.String("iface-name", 0, "", "interface name inside pods"),
        .bridge = uf.String("bridge", 0, "", "host interface or bridge"),
        .vlan = uf.Int("vlan", 0, 0, "VLAN ID"),
        .mtu = uf.Int("mtu", 0, 0, "MTU"),
        .ipam = {.ipRange = uf.String("ip-range", 0, "", "IPAM CIDR range"),
                 .gateway = uf.String("gateway", 0, "", "IPAM gateway IP")},
    };
  }));

  group.AddCommand(networkDeleteCmd("Delete a network from a cluster"));
}

}  // namespace zrk::cmd
