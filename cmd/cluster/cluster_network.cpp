// cluster network list|get|create|update|delete, and the handlers that the
// top-level network family shares.

#include "cmd/cluster/cluster_network.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/json/any.hpp"
#include "core/url/url.hpp"
#include "sdk/compute/compute.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/common.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

namespace {

// Builds the network commands from shared pieces: request builders turn flags into a create or
// update body, and each command hands that body or a name to the compute networks client.
// networkIpamFromFlags serves both builders, and its empty result leaves the IPAM member out of
// the body. Create and update read flags differently: create lets some defaults through, while
// update carries just what the user changed. The attach function at the end declares the flags for
// `cluster network` and wires the commands into the group.
constexpr const char* kNoun = "Network";

}  // namespace

// Has three outcomes: an error when a route does not decode, an empty optional when no flag
// supplied a value, and otherwise the filled record. A flag handle that is empty belongs to a
// command that does not declare that flag, so each one is tested before it is read.
Expected<std::optional<api::IpamRequest>> networkIpamFromFlags(const cli::Command& cmd, const IpamFlags& flags) {
  api::IpamRequest ipam;
  bool set = false;
  // The comma keeps both assignments under the inner if, so `set` turns true only together with a
  // stored value.
  if (flags.ipRange)
    if (auto v = changed(cmd, *flags.ipRange)) ipam.IPRange = std::move(v), set = true;
  if (flags.gateway)
    if (auto v = changed(cmd, *flags.gateway)) ipam.Gateway = std::move(v), set = true;
  if (flags.perNodeBlockSize)
    if (auto v = changed(cmd, *flags.perNodeBlockSize)) ipam.PerNodeBlockSize = v, set = true;
  // Unchanged, the value is the default: it counts when not empty.
  if (flags.ipamType && (flags.ipamType->Changed(cmd) || !flags.ipamType->Get(cmd).empty())) {
    ipam.IpamType = api::IpamType(flags.ipamType->Get(cmd));
    set = true;
  }
  if (flags.exclude)
    if (auto v = changed(cmd, *flags.exclude)) ipam.Exclude = std::move(*v), set = true;
  // Each --route value is one JSON object. Decoding starts from a fresh map every time, so keys of
  // one route cannot carry over into the next, and the first value that fails to decode fails the
  // whole request.
  if (flags.route && flags.route->Changed(cmd)) {
    std::vector<std::map<std::string, json::Any>> routes;
    for (const auto& text : flags.route->Get(cmd)) {
      std::map<std::string, json::Any> route;
      if (auto s = decodeJSONInto("route", text, route); !s) return Fail(s.error());
      routes.push_back(std::move(route));
    }
    ipam.Routes = std::move(routes);
    set = true;
  }
  // Success without a value, which callers must keep apart from failure: they test the Expected
  // first, then move the inner optional into the request as it is.
  if (!set) return std::optional<api::IpamRequest>();
  return std::optional<api::IpamRequest>(std::move(ipam));
}

// The type and the MTU are read with Get, so their defaults reach the request even when the user
// gave no flag. With a default of 1500, no --mtu sends 1500, while --mtu 0 sends no MTU at all.
Expected<api::NetworkRequest> networkRequestFromFlags(const cli::Command& cmd, const std::string& name,
                                                      const NetworkFlags& flags) {
  api::NetworkRequest req;
  req.IfaceName = changed(cmd, flags.ifaceName);
  req.Bridge = changed(cmd, flags.bridge);
  req.Vlan = changed(cmd, flags.vlan);
  if (const std::string& type = flags.type.Get(cmd); !type.empty()) req.NetworkType = api::NetworkType(type);
  // 0 and below leave the MTU to the plugin.
  if (std::int64_t mtu = flags.mtu.Get(cmd); mtu > 0) req.Mtu = mtu;
  auto ipam = networkIpamFromFlags(cmd, flags.ipam);
  if (!ipam) return Fail(ipam.error());
  req.Ipam = std::move(*ipam);
  req.Name = name;
  return req;
}

// The MTU goes through changed() here, without create's test for a positive number, so --mtu 0
// counts as an update field and is sent as 0.
Expected<api::NetworkUpdateRequest> networkUpdateFromFlags(const cli::Command& cmd, const NetworkFlags& flags) {
  api::NetworkUpdateRequest req;
  req.IfaceName = changed(cmd, flags.ifaceName);
  req.Bridge = changed(cmd, flags.bridge);
  req.Vlan = changed(cmd, flags.vlan);
  req.Mtu = changed(cmd, flags.mtu);
  if (auto t = changed(cmd, flags.type)) req.NetworkType = api::NetworkType(*t);
  auto ipam = networkIpamFromFlags(cmd, flags.ipam);
  if (!ipam) return Fail(ipam.error());
  req.Ipam = std::move(*ipam);
  // A new request member needs its own test here, or an update that sets that member alone is
  // refused as empty.
  if (!req.IfaceName && !req.Bridge && !req.Vlan && !req.Mtu && !req.NetworkType && !req.Ipam)
    return Fail("no update fields specified");
  return req;
}

// The name is checked first, so one that cannot be a path segment is refused before a client is
// made. The request is built after the client, so a flag error surfaces only once the client
// exists.
Status runNetworkCreate(cli::Command& cmd, const ClusterFlag& cluster, const std::string& name,
                        const NetworkFlags& flags) {
  // get, update and delete address the network by this name.
  if (auto s = url::CheckPathSegment("name", name); !s) return s;
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto req = networkRequestFromFlags(cmd, name, flags);
  if (!req) return Fail(req.error());
  auto net = compute::NewNetworks(*client).Create(runContext(cmd), *req);
  if (!net) return Fail(net.error());
  return Formatter(cmd).RenderCreate(*net, kNoun, "");
}

std::unique_ptr<cli::Command> networkListCmd(std::string shortHelp) {
  return listCmd(std::move(shortHelp), "Networks",
                 [](cli::Command& cmd, tarnwell::Client& c) { return compute::NewNetworks(c).List(runContext(cmd)); });
}

std::unique_ptr<cli::Command> networkGetCmd(std::string shortHelp) {
  return withPathArgs({"name"}, getCmd("get [name]", std::move(shortHelp), kNoun,
                                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                         return compute::NewNetworks(c).Get(runContext(cmd), name);
                                       }));
}

// The body is checked before sign-in: an empty update needs no session.
std::unique_ptr<cli::Command> networkUpdateCmd(std::string shortHelp, NetworkFlags (*declare)(cli::FlagSet&)) {
  auto cmd = std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "update [name]", .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)});
  // `declare` runs in the capture initializer, while the command is being built, so its flags are
  // registered before any command line is parsed. The closure keeps the returned handles for the
  // later run.
  cmd->run = withPathArgs(
      {"name"},
      updateHandler(
          addClusterFlag(*cmd), kNoun,
          [flags = declare(cmd->Flags())](const cli::Command& c) { return networkUpdateFromFlags(c, flags); },
          [](cli::Command& cmd, tarnwell::Client& c, const api::NetworkUpdateRequest& req, const std::string& name) {
            return compute::NewNetworks(c).Update(runContext(cmd), name, req);
          }));
  return cmd;
}

std::unique_ptr<cli::Command> networkDeleteCmd(std::string shortHelp) {
  return withPathArgs({"name"},
                      deleteCmd(std::move(shortHelp), kNoun,
                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) -> Status {
                                  // Only the error of the reply is used. The lambda spells out its
                                  // Status return type because `Fail(...)` and `{}` give the
                                  // compiler no common type to deduce.
                                  auto res = compute::NewNetworks(c).Delete(runContext(cmd), name);
                                  if (!res) return Fail(res.error());
                                  return {};
                                }));
}

void attachClusterNetworkCommands(cli::Command& group) {
  group.AddCommand(networkListCmd("List cluster networks"));
  group.AddCommand(networkGetCmd("Get a cluster network"));

  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a cluster network"});
  auto& cf = create.cmd.Flags();
  auto name = cf.String("name", 0, "", "network name (required)").MarkRequired();
  // --exclude and --route are not declared here, so their handles stay empty and the IPAM builder
  // skips them. The non-empty --ipam-type default means every create from this command carries an
  // IPAM member: with no IPAM flags given, it holds just the type nv-ipam.
  const NetworkFlags flags{
      .type = cf.String("network-type", 0, "", "network type: macvlan, ipvlan, host-device, sriov (required)")
                  .MarkRequired(),
      .ifaceName = cf.String("iface-name", 0, "", "interface name (required)").MarkRequired(),
      .bridge = cf.String("bridge", 0, "", "bridge name (required)").MarkRequired(),
      .vlan = cf.Int("vlan", 0, 0, "VLAN ID"),
      .mtu = cf.Int("mtu", 0, 1500, "MTU size"),
      .ipam = {.ipamType = cf.String("ipam-type", 0, "nv-ipam", "IPAM type"),
               .ipRange = cf.String("ip-range", 0, "", "IP range"),
               .gateway = cf.String("gateway", 0, "", "gateway address"),
               .perNodeBlockSize = cf.Int("per-node-block-size", 0, 0, "per-node block size")},
  };
  // Captured by value, since the locals are gone by the time the command runs.
  create.cmd.run = [cluster = create.cluster, name, flags](cli::Command& c, const cli::Args&) {
    return runNetworkCreate(c, cluster, name.Get(c), flags);
  };

  // The lambda must capture nothing, because networkUpdateCmd takes a plain function pointer. No
  // IPAM flags are declared, so this command's updates never contain an IPAM member.
  group.AddCommand(networkUpdateCmd("Update a cluster network", [](cli::FlagSet& uf) {
    return NetworkFlags{
        .type = uf.String("network-type", 0, "", "network type"),
        .ifaceName = uf.String("iface-name", 0, "", "interface name"),
        .bridge = uf.String("bridge", 0, "", "bridge name"),
        .vlan = uf.Int("vlan", 0, 0, "VLAN ID"),
        .mtu = uf.Int("mtu", 0, 0, "MTU size"),
    };
  }));

  group.AddCommand(networkDeleteCmd("Delete a cluster network"));
}

}  // namespace zrk::cmd
