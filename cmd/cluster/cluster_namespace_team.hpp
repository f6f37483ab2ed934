#pragma once
// The team a cluster command acts for, from its --namespace, and the one
// namespace a team owns on a cluster.

#include <functional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

// Every namespace of a cluster, all pages.
using NamespaceLister = std::function<Expected<std::vector<tarnwellapi::NamespaceResponse>>(const Context& ctx)>;

// The team of the command's --namespace, ns (checked against the client's
// team), or the client's team when no namespace is given.
Expected<std::string> readTeam(cli::Command& cmd, const cli::StringFlag& ns, tarnwell::Client& client);

// The name of the one namespace whose team label equals `team`.
Expected<std::string> namespaceOfTeam(const Context& ctx, const NamespaceLister& list, const std::string& team);

// namespaceOfTeam over the client's namespace list.
Expected<std::string> teamNamespace(const Context& ctx, tarnwell::Client& client, const std::string& team);

// A NamespaceLookup bound to the client.
std::function<Expected<tarnwellapi::NamespaceResponse>(const Context&, const std::string&)> namespaceGetter(
    tarnwell::Client& client);

}  // namespace zrk::cmd
