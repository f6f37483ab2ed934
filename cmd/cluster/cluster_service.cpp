// cluster service: the user services under a second name, with update,
// enable and disable still to come.

#include <memory>
#include <utility>

#include "cmd/cluster/cluster_ingress_service.hpp"
#include "cmd/cluster/cluster_ingress_storage.hpp"
#include "cmd/cluster/tarnwell_client.hpp"

namespace zrk::cmd {

void attachServiceCommands(cli::Command& group) {
  constexpr auto one = cli::ArgCheck::Exactly(1);
  group.AddCommand(userServiceListCmd("List cluster services", "filter by workload type"));
  group.AddCommand(userServiceGetCmd("Get a cluster service by uid"));
  group.AddCommand(userServiceCreateCmd("Create a cluster service", "workload type (required)"));
  group.AddCommand(userServiceDeleteCmd("Delete a cluster service by uid"));
  for (auto [use, shortHelp] :
       {std::pair{"update [uid]", "Update a cluster service"}, std::pair{"enable [uid]", "Enable a cluster service"},
        std::pair{"disable [uid]", "Disable a cluster service"}})
    placeholderLeaf(group, use, shortHelp, one);
}

}  // namespace zrk::cmd
