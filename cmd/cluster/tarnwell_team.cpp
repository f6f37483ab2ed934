/*
 * Finds the team that owns a namespace by reading a label on the namespace's record. The look-up
 * is passed in as a function, so nothing here holds a client. teamForNamespace builds on
 * teamIDOfNamespace and settles which team a request acts for.
 */
#include "cmd/cluster/tarnwell_team.hpp"

#include <fmt/format.h>

#include "core/base/gostr.hpp"

// Set by the build (the ZRK_LABEL_DOMAIN cache variable).
#ifndef ZRK_LABEL_DOMAIN
#define ZRK_LABEL_DOMAIN "corvane.example"
#endif

namespace zrk::cmd {

// The view is over a string literal, so it stays valid for the whole run.
std::string_view labelDomain() { return ZRK_LABEL_DOMAIN; }

std::string teamLabelKey() { return std::string(labelDomain()) + "/team-id"; }

Expected<std::string> teamIDOfNamespace(const Context& ctx, const NamespaceLookup& lookUpNamespace,
                                        const std::string& ns) {
  auto record = lookUpNamespace(ctx, ns);
  if (!record) return WrapFail("looking up namespace " + gostr::Quote(ns), record.error());
  const std::string key = teamLabelKey();
  // No label map, no such key and an empty value all fall through to the same error.
  if (record->Labels) {
    if (auto it = record->Labels->find(key); it != record->Labels->end() && !it->second.empty()) return it->second;
  }
  return Failf("namespace {} does not belong to a team (no {} label)", gostr::Quote(ns), key);
}

Expected<std::string> teamForNamespace(const Context& ctx, const NamespaceLookup& lookUpNamespace,
                                       const std::string& team, const std::string& ns) {
  // The team may itself be empty here, and is then returned as such.
  if (ns.empty()) return team;
  auto owner = teamIDOfNamespace(ctx, lookUpNamespace, ns);
  if (!owner) return Fail(owner.error());
  if (!team.empty() && team != *owner)
    return Failf("namespace {} belongs to team {}, not the team {} given with --team", gostr::Quote(ns), *owner, team);
  return std::move(*owner);
}

}  // namespace zrk::cmd
