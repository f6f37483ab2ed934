/*
 * Attaches the infrastructure families to an already present cluster command, and the top-level
 * network family to the root even if cluster is not found.
 */
#include "cmd/cluster/cluster_infra.hpp"

#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterInfraCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (cluster) {
    attachComputePoolCommands(*cluster);
    attachClusterNetworkCommands(*cluster);
    attachSlurmCommands(*cluster);
    attachSecretCommands(*cluster);
    attachObjectStorageCommands(*cluster);
  }
  attachNetworkCommands(root);
}

}  // namespace zrk::cmd
