#include "cmd/cluster/cluster_namespace_team.hpp"

#include <fmt/format.h>

#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/cluster/tarnwell_team.hpp"
#include "cmd/handler.hpp"
#include "sdk/platform/platform.hpp"

namespace zrk::cmd {

std::function<Expected<tarnwellapi::NamespaceResponse>(const Context&, const std::string&)> namespaceGetter(
    tarnwell::Client& client) {
  return [&client](const Context& ctx, const std::string& ns) { return platform::Namespaces{&client}.Get(ctx, ns); };
}

Expected<std::string> readTeam(cli::Command& cmd, const cli::StringFlag& ns, tarnwell::Client& client) {
  return teamForNamespace(runContext(cmd), namespaceGetter(client), client.Team, ns.Get(cmd));
}

Expected<std::string> namespaceOfTeam(const Context& ctx, const NamespaceLister& list, const std::string& team) {
  if (team.empty()) return Fail("no team given: pass --team or --namespace");
  auto all = list(ctx);
  if (!all) return WrapFail("listing namespaces", all.error());
  const std::string key = teamLabelKey();
  std::vector<std::string> kept;
  for (const auto& ns : *all) {
    if (!ns.Labels) continue;
    auto it = ns.Labels->find(key);
    if (it != ns.Labels->end() && it->second == team) kept.push_back(ns.Name);
  }
  if (kept.size() == 1) return kept.front();
  if (kept.empty()) return Failf("team {} has no namespace on this cluster (is the team added to it?)", team);
  return Failf("team {} owns several namespaces ({}): pass --namespace", team, fmt::join(kept, ", "));
}

Expected<std::string> teamNamespace(const Context& ctx, tarnwell::Client& client, const std::string& team) {
  NamespaceLister list = [&client](const Context& c) {
    return platform::Namespaces{&client}.List(c, platform::NamespaceListOptions{});
  };
  return namespaceOfTeam(ctx, list, team);
}

}  // namespace zrk::cmd
