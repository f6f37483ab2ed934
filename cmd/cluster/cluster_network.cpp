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
#include "cmd/root.hpp"
#include "core/json/any.hpp"
#include "core/url/url.hpp"
#include "sdk/compute/compute.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/common.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

namespace {

constexpr const char* kNoun = "Network";

}  // namespace

Expected<std::optional<api::IpamRequest>> networkIpamFromFlags(const cli::Command& cmd) {
  api::IpamRequest ipam;
  bool set = false;
  // The update commands have some of these flags or none.
  if (cmd.HasFlag("ip-range"))
    if (auto v = changedString(cmd, "ip-range")) ipam.IPRange = std::move(v), set = true;
  if (cmd.HasFlag("gateway"))
    if (auto v = changedString(cmd, "gateway")) ipam.Gateway = std::move(v), set = true;
  if (cmd.HasFlag("per-node-block-size"))
    if (auto v = changedInt(cmd, "per-node-block-size")) ipam.PerNodeBlockSize = v, set = true;
  if (const cli::Flag* f = cmd.LookupFlag("ipam-type"); f && (f->Changed() || f->HasNonZeroDefault())) {
    ipam.IpamType = api::IpamType(f->String());
    set = true;
  }
  // Only the top-level create has --exclude and --route.
  if (cmd.HasFlag("exclude") && cmd.Changed("exclude")) ipam.Exclude = cmd.GetStrings("exclude"), set = true;
  if (cmd.HasFlag("route") && cmd.Changed("route")) {
    std::vector<std::map<std::string, json::Any>> routes;
    for (const auto& text : cmd.GetStrings("route")) {
      std::map<std::string, json::Any> route;
      if (auto s = decodeJSONInto("route", text, route); !s) return Fail(s.error());
      routes.push_back(std::move(route));
    }
    ipam.Routes = std::move(routes);
    set = true;
  }
  if (!set) return std::optional<api::IpamRequest>();
  return std::optional<api::IpamRequest>(std::move(ipam));
}

Expected<api::NetworkRequest> networkRequestFromFlags(const cli::Command& cmd, const std::string& name,
                                                      std::string_view typeFlag) {
  api::NetworkRequest req;
  req.IfaceName = changedString(cmd, "iface-name");
  req.Bridge = changedString(cmd, "bridge");
  req.Vlan = changedInt(cmd, "vlan");
  if (const cli::Flag* f = cmd.LookupFlag(typeFlag); f && !f->String().empty())
    req.NetworkType = api::NetworkType(f->String());
  // 0 and below leave the MTU to the plugin.
  if (std::int64_t mtu = cmd.GetInt("mtu"); mtu > 0) req.Mtu = mtu;
  auto ipam = networkIpamFromFlags(cmd);
  if (!ipam) return Fail(ipam.error());
  req.Ipam = std::move(*ipam);
  req.Name = name;
  return req;
}

Expected<api::NetworkUpdateRequest> networkUpdateFromFlags(const cli::Command& cmd, std::string_view typeFlag) {
  api::NetworkUpdateRequest req;
  req.IfaceName = changedString(cmd, "iface-name");
  req.Bridge = changedString(cmd, "bridge");
  req.Vlan = changedInt(cmd, "vlan");
  req.Mtu = changedInt(cmd, "mtu");
  if (auto t = changedString(cmd, typeFlag)) req.NetworkType = api::NetworkType(*t);
  auto ipam = networkIpamFromFlags(cmd);
  if (!ipam) return Fail(ipam.error());
  req.Ipam = std::move(*ipam);
  if (!req.IfaceName && !req.Bridge && !req.Vlan && !req.Mtu && !req.NetworkType && !req.Ipam)
    return Fail("no update fields specified");
  return req;
}

Status runNetworkCreate(cli::Command& cmd, const std::string& name, std::string_view typeFlag) {
  // get, update and delete address the network by this name.
  if (auto s = url::CheckPathSegment("name", name); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto req = networkRequestFromFlags(cmd, name, typeFlag);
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
std::unique_ptr<cli::Command> networkUpdateCmd(std::string shortHelp, std::string typeFlag) {
  return withPathArgs(
      {"name"},
      updateCmd(
          "update [name]", std::move(shortHelp), kNoun,
          [typeFlag = std::move(typeFlag)](const cli::Command& cmd) { return networkUpdateFromFlags(cmd, typeFlag); },
          [](cli::Command& cmd, tarnwell::Client& c, const api::NetworkUpdateRequest& req, const std::string& name) {
            return compute::NewNetworks(c).Update(runContext(cmd), name, req);
          }));
}

std::unique_ptr<cli::Command> networkDeleteCmd(std::string shortHelp) {
  return withPathArgs({"name"},
                      deleteCmd(std::move(shortHelp), kNoun,
                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) -> Status {
                                  auto res = compute::NewNetworks(c).Delete(runContext(cmd), name);
                                  if (!res) return Fail(res.error());
                                  return {};
                                }));
}

void attachClusterNetworkCommands(cli::Command& group) {
  clusterLeaf(group, networkListCmd("List cluster networks"));
  clusterLeaf(group, networkGetCmd("Get a cluster network"));

  auto& create = clusterLeaf(
      group, {.use = "create", .shortHelp = "Create a cluster network", .run = [](cli::Command& c, const cli::Args&) {
                return runNetworkCreate(c, c.GetString("name"), "network-type");
              }});
  auto& cf = create.Flags();
  cf.String("name", 0, "", "network name (required)").MarkRequired();
  cf.String("network-type", 0, "", "network type: macvlan, ipvlan, host-device, sriov (required)").MarkRequired();
  cf.String("iface-name", 0, "", "interface name (required)").MarkRequired();
  cf.String("bridge", 0, "", "bridge name (required)").MarkRequired();
  cf.Int("mtu", 0, 1500, "MTU size");
  cf.Int("vlan", 0, 0, "VLAN ID");
  cf.String("ipam-type", 0, "nv-ipam", "IPAM type");
  cf.String("ip-range", 0, "", "IP range");
  cf.String("gateway", 0, "", "gateway address");
  cf.Int("per-node-block-size", 0, 0, "per-node block size");

  auto& update = clusterLeaf(group, networkUpdateCmd("Update a cluster network", "network-type"));
  auto& uf = update.Flags();
  uf.String("network-type", 0, "", "network type");
  uf.String("iface-name", 0, "", "interface name");
  uf.String("bridge", 0, "", "bridge name");
  uf.Int("mtu", 0, 0, "MTU size");
  uf.Int("vlan", 0, 0, "VLAN ID");

  clusterLeaf(group, networkDeleteCmd("Delete a cluster network"));
}

}  // namespace zrk::cmd
