#pragma once
// The team that owns a namespace of a cluster, read from the namespace's
// team label, and its check against --team.

#include <functional>
#include <string>
#include <string_view>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

// The platform's label domain, fixed when the program is built.
std::string_view labelDomain();
// The key of a namespace's team label: the label domain, then "/team-id".
std::string teamLabelKey();

// Reads one namespace of a cluster by name (the platform service's Get,
// bound to a cluster client).
using NamespaceLookup =
    std::function<Expected<tarnwellapi::NamespaceResponse>(const Context& ctx, const std::string& ns)>;

// The id in the namespace's team label; "namespace %q does not belong to a
// team (no %s label)" when it has none or an empty one.
Expected<std::string> teamIDOfNamespace(const Context& ctx, const NamespaceLookup& lookUpNamespace,
                                        const std::string& ns);

// The team a request about namespace `ns` acts for: `team` itself when no
// namespace is given (no look-up), else the namespace's team, which must
// equal `team` when that is set.
Expected<std::string> teamForNamespace(const Context& ctx, const NamespaceLookup& lookUpNamespace,
                                       const std::string& team, const std::string& ns);

}  // namespace zrk::cmd
