// cluster service: the user services under a second name, with update,
// enable and disable still to come.

#include <memory>
#include <utility>

#include "cmd/cluster_ingress_service.hpp"
#include "cmd/cluster_ingress_storage.hpp"

namespace zrk::cmd {

namespace {

// Adds a leaf with a required --cluster flag (-c), as clusterLeaf does for the other families. The
// group takes ownership of the command, and the reference returned lets the caller chain more
// flags onto it.
cli::Command& addLeaf(cli::Command& group, cli::CommandSpec spec) {
  auto& cmd = group.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
  cmd.Flags().String("cluster", 'c', "", "cluster name (required)").MarkRequired();
  return cmd;
}

// Neither authenticates nor looks the cluster up.
Status notYetImplemented(cli::Command&, const cli::Args&) { return Fail("not yet implemented"); }

}  // namespace

void attachServiceCommands(cli::Command& cluster) {
  auto& group = cluster.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "service",
      .shortHelp = "Manage cluster services",
  }));
  constexpr auto one = cli::ArgCheck::Exactly(1);
  // The list, get, create and delete handlers are those of cluster user-service and look flags up
  // by name, so the flags declared here have to match what they read. For list the workload is an
  // optional filter, empty by default.
  addLeaf(group, {.use = "list", .shortHelp = "List cluster services", .run = runUserServiceList})
      .Flags()
      .String("workload", 0, "", "filter by workload type");
  // Here the workload is required, unlike in list: the handler checks it as a path segment,
  // together with the uid.
  addLeaf(group, {.use = "get [uid]", .shortHelp = "Get a cluster service by uid", .args = one, .run = runUserServiceGet})
      .Flags()
      .String("workload", 0, "", "workload type (required)")
      .MarkRequired();
  // userServiceCreateRequest reads these five flags. Renaming one means changing it there and in
  // attachUserServiceCommands as well.
  auto& create = addLeaf(group, {.use = "create", .shortHelp = "Create a cluster service", .run = runUserServiceCreate});
  create.Flags().String("workload", 0, "", "workload type (required)").MarkRequired();
  create.Flags().String("name", 0, "", "service name");
  create.Flags().String("configuration-preset", 0, "", "configuration preset name");
  create.Flags().String("image", 0, "", "container image");
  create.Flags().String("resolution", 0, "", "display resolution");
  addLeaf(group,
          {.use = "delete [uid]", .shortHelp = "Delete a cluster service by uid", .args = one, .run = runUserServiceDelete})
      .Flags()
      .String("workload", 0, "", "workload type (required)")
      .MarkRequired();
  addLeaf(group, {.use = "update [uid]", .shortHelp = "Update a cluster service", .args = one, .run = notYetImplemented});
  addLeaf(group, {.use = "enable [uid]", .shortHelp = "Enable a cluster service", .args = one, .run = notYetImplemented});
  addLeaf(group,
          {.use = "disable [uid]", .shortHelp = "Disable a cluster service", .args = one, .run = notYetImplemented});
}

}  // namespace zrk::cmd
