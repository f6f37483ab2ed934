/*
 * Ties namespaces to teams through one label, whose key is the build's label domain plus
 * "/team-id". teamOfNamespace is the only reader of that label, and the filtering,
 * single-namespace and acting-team functions all rest on it. The service is reached through
 * function objects passed in, so the team rules themselves need no client. Failures come back as
 * Expected errors.
 */
#include "cmd/cluster/cluster_namespace_team.hpp"

#include <fmt/format.h>

#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "sdk/platform/platform.hpp"

// Set by the build (the ZRK_LABEL_DOMAIN cache variable).
#ifndef ZRK_LABEL_DOMAIN
#define ZRK_LABEL_DOMAIN "corvane.example"
#endif

namespace zrk::cmd {

std::string_view labelDomain() { return ZRK_LABEL_DOMAIN; }

std::string teamLabelKey() { return std::string(labelDomain()) + "/team-id"; }

// The returned function refers to the client and does not own it, so the client must outlive it.
// The same holds for namespaceLister.
NamespaceLookup namespaceGetter(tarnwell::Client& client) {
  return [&client](const Context& ctx, const std::string& ns) { return platform::Namespaces{&client}.Get(ctx, ns); };
}

NamespaceLister namespaceLister(tarnwell::Client& client) {
  return [&client](const Context& ctx) {
    return platform::Namespaces{&client}.List(ctx, platform::NamespaceListOptions{}).All();
  };
}

std::optional<std::string> teamOfNamespace(const tarnwellapi::NamespaceResponse& ns) {
  if (!ns.Labels) return std::nullopt;
  auto it = ns.Labels->find(teamLabelKey());
  if (it == ns.Labels->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::vector<tarnwellapi::NamespaceResponse> namespacesOfTeam(std::vector<tarnwellapi::NamespaceResponse> all,
                                                             const std::string& team) {
  std::vector<tarnwellapi::NamespaceResponse> kept;
  for (auto& ns : all)
    if (teamOfNamespace(ns) == team) kept.push_back(std::move(ns));
  // An empty label counts as no team, so an empty `team` matches nothing.
  return kept;
}

Expected<std::string> onlyNamespaceOfTeam(const Context& ctx, const NamespaceLister& list, const std::string& team) {
  if (team.empty()) return Fail("no team given: pass --team or --namespace");
  auto all = list(ctx);
  if (!all) return WrapFail("listing namespaces", all.error());
  std::vector<std::string> kept;
  // Names are collected rather than counted, so the error for several matches can list them.
  for (auto& ns : namespacesOfTeam(std::move(*all), team)) kept.push_back(std::move(ns.Name));
  if (kept.size() == 1) return kept.front();
  if (kept.empty()) return Failf("team {} has no namespace on this cluster (is the team added to it?)", team);
  return Failf("team {} owns several namespaces ({}): pass --namespace", team, fmt::join(kept, ", "));
}

Expected<std::string> actingTeam(const Context& ctx, const NamespaceLookup& lookUpNamespace, const std::string& team,
                                 const std::string& ns) {
  // With both empty, the result is an empty team, not an error.
  if (ns.empty()) return team;
  auto record = lookUpNamespace(ctx, ns);
  if (!record) return WrapFail("looking up namespace " + gostr::Quote(ns), record.error());
  auto owner = teamOfNamespace(*record);
  if (!owner) return Failf("namespace {} does not belong to a team (no {} label)", gostr::Quote(ns), teamLabelKey());
  // A conflicting --team is an error; neither value silently wins.
  if (!team.empty() && team != *owner)
    return Failf("namespace {} belongs to team {}, not the team {} given with --team", gostr::Quote(ns), *owner, team);
  return std::move(*owner);
}

Expected<std::string> actingTeam(cli::Command& cmd, const cli::StringFlag& ns, tarnwell::Client& client) {
  return actingTeam(runContext(cmd), namespaceGetter(client), client.Team, ns.Get(cmd));
}

}  // namespace zrk::cmd
