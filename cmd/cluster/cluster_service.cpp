// cluster service: the user services under a second name, with update,
// enable and disable still to come.

#include <memory>
#include <utility>

#include "cmd/cluster/cluster_ingress_service.hpp"
#include "cmd/cluster/cluster_ingress_storage.hpp"
#include "cmd/cluster/tarnwell_client.hpp"

namespace zrk::cmd {

namespace {

// Neither authenticates nor looks the cluster up.
Status notYetImplemented(cli::Command&, const cli::Args&) { return Fail("not yet implemented"); }

}  // namespace

void attachServiceCommands(cli::Command& group) {
  constexpr auto one = cli::ArgCheck::Exactly(1);
  clusterLeaf(group, userServiceListCmd("List cluster services"))
      .Flags()
      .String("workload", 0, "", "filter by workload type");
  clusterLeaf(group, userServiceGetCmd("Get a cluster service by uid"));
  clusterLeaf(group, userServiceCreateCmd("Create a cluster service", "workload type (required)"));
  clusterLeaf(group, userServiceDeleteCmd("Delete a cluster service by uid"));
  for (auto [use, shortHelp] :
       {std::pair{"update [uid]", "Update a cluster service"}, std::pair{"enable [uid]", "Enable a cluster service"},
        std::pair{"disable [uid]", "Disable a cluster service"}})
    clusterLeaf(group, {.use = use, .shortHelp = shortHelp, .args = one, .run = notYetImplemented});
}

}  // namespace zrk::cmd
