// cluster namespace list|get|create|delete.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/cluster_workspace_families.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/platform/platform.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

namespace {

constexpr const char* kNamespace = "Namespace";

// With a team, only that team's namespaces.
tarnwell::Listing<api::NamespaceResponse> listNamespaces(cli::Command& cmd, tarnwell::Client& client) {
  // The list request carries default options, so the team is not part of it. Filtering by team
  // happens on this side, on the namespaces the service returns.
  auto all = platform::NewNamespaces(client).List(runContext(cmd), platform::NamespaceListOptions{});
  if (client.Team.empty()) return all;
  // The listing is returned to the caller, so the filter holds its own copy of the team rather
  // than a reference into the client. A namespace without a team label yields no team and never
  // matches.
  return std::move(all).Where([team = client.Team](const auto& ns) { return teamOfNamespace(ns) == team; });
}

// Reads the namespace given as argument or, without one, the namespace the client's team owns.
// Either way the name ends up in a single Get, so both paths render the same record.
Status runNamespaceGet(cli::Command& cmd, const cli::Args& args, const ClusterFlag& cluster) {
  if (auto s = checkPathArgs(args, {"name"}); !s) return s;
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  std::string name;
  if (!args.empty()) {
    name = args[0];
  } else {
    // Finding the name lists all namespaces of the cluster. It fails when no team is set, or when
    // the team owns none or several, so nothing is picked arbitrarily.
    auto found = onlyNamespaceOfTeam(runContext(cmd), namespaceLister(*client), client->Team);
    if (!found) return Fail(found.error());
    name = std::move(*found);
  }
  auto ns = platform::NewNamespaces(*client).Get(runContext(cmd), name);
  if (!ns) return Fail(ns.error());
  return Formatter(cmd).RenderGet(*ns, kNamespace);
}

// Reads a flag that is marked required where it is declared, so no check for a missing name is
// made here.
api::CreateNamespaceRequest namespaceCreateFromFlags(const cli::Command& cmd, const cli::StringFlag& name) {
  api::CreateNamespaceRequest req;
  req.Name = name.Get(cmd);
  return req;
}

// Returns a bare Status for deleteCmd, so the result of a successful deletion is dropped here.
Status deleteNamespace(cli::Command& cmd, tarnwell::Client& client, const std::string& name) {
  // The deployment result is not shown; one that failed is the error.
  auto done = platform::NewNamespaces(client).Delete(runContext(cmd), name, false);
  if (!done) return Fail(done.error());
  return {};
}

}  // namespace

void attachNamespaceCommands(cli::Command& group) {
  auto list = listCmd("List namespaces", "Namespaces", listNamespaces);
  list->longHelp =
      "List the namespaces of a cluster. With the global --team (a team name or id),\n"
      "only the namespaces that team owns are listed, found by their team-id label.";
  // The help text and argument rule must be set while `list` still owns the command, before the
  // move below.
  list->args = cli::ArgCheck::Any();
  group.AddCommand(std::move(list));
  // At most one argument is accepted, and having none is what leads runNamespaceGet to look the
  // name up by team.
  clusterLeaf(group,
              {.use = "get [name]",
               .shortHelp = "Get a namespace",
               .longHelp = "Get a namespace by name. Without a name and with the global --team (a team\n"
                           "name or id), get the namespace that team owns on the cluster.",
               .args = cli::ArgCheck::AtMost(1)},
              runNamespaceGet);
  auto create =
      newClusterLeaf(group, {.use = "create", .shortHelp = "Create a namespace", .args = cli::ArgCheck::Any()});
  // createHandler is given one function that builds the request and one that sends it. The --name
  // flag is registered while the first one's capture is evaluated.
  create.cmd.run = createHandler(
      create.cluster, kNamespace,
      [name = create.cmd.Flags().String("name", 0, "", "namespace name (required)").MarkRequired()](
          const cli::Command& cmd) { return namespaceCreateFromFlags(cmd, name); },
      [](cli::Command& cmd, tarnwell::Client& c, const api::CreateNamespaceRequest& req) {
        return platform::NewNamespaces(c).Create(runContext(cmd), req);
      });
  group.AddCommand(withPathArgs({"name"}, deleteCmd("Delete a namespace", kNamespace, deleteNamespace)));
}

}  // namespace zrk::cmd
