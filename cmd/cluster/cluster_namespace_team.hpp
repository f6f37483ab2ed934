#pragma once
// The team label of a cluster's namespaces and every question asked of it:
// the team of a namespace, the namespaces of a team, the one namespace a team
// owns, and the team a request about a namespace acts for.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

// The platform's label domain, fixed when the program is built.
std::string_view labelDomain();
// The key of a namespace's team label: the label domain, then "/team-id".
std::string teamLabelKey();

// Reads one namespace of a cluster by name.
using NamespaceLookup =
    std::function<Expected<tarnwellapi::NamespaceResponse>(const Context& ctx, const std::string& ns)>;
// Every namespace of a cluster, all pages.
using NamespaceLister = std::function<Expected<std::vector<tarnwellapi::NamespaceResponse>>(const Context& ctx)>;
// The two bound to a cluster client.
NamespaceLookup namespaceGetter(tarnwell::Client& client);
NamespaceLister namespaceLister(tarnwell::Client& client);

// The team a namespace belongs to: its team label's value; none when the
// label is missing or empty.
std::optional<std::string> teamOfNamespace(const tarnwellapi::NamespaceResponse& ns);

// The namespaces that belong to `team`, in order (none for an empty team).
std::vector<tarnwellapi::NamespaceResponse> namespacesOfTeam(std::vector<tarnwellapi::NamespaceResponse> all,
                                                             const std::string& team);

// The name of the one namespace that belongs to `team`; an empty team fails
// before anything is listed.
Expected<std::string> onlyNamespaceOfTeam(const Context& ctx, const NamespaceLister& list, const std::string& team);

// The team a request about namespace `ns` acts for: `team` itself when no
// namespace is given (no look-up), else the namespace's team, which must
// equal `team` when that is set; "namespace %q does not belong to a team (no
// %s label)" when the namespace has none.
Expected<std::string> actingTeam(const Context& ctx, const NamespaceLookup& lookUpNamespace, const std::string& team,
                                 const std::string& ns);
// The same for the command's --namespace (ns) and the client's team.
Expected<std::string> actingTeam(cli::Command& cmd, const cli::StringFlag& ns, tarnwell::Client& client);

}  // namespace zrk::cmd
