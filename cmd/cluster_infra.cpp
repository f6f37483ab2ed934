/*
 * Attaches the infrastructure command groups to the command tree and gives leaves a common,
 * required cluster flag.
 */
#include "cmd/cluster_infra.hpp"

#include "cmd/commands.hpp"

namespace zrk::cmd {

cli::Command& addClusterLeaf(cli::Command& parent, cli::CommandSpec spec) {
  auto& cmd = parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
  cmd.Flags().String("cluster", 'c', "", "cluster name (required)").MarkRequired();
  return cmd;
}

void AttachClusterInfraCommands(cli::Command& root) {
  // The cluster command must already be on the root; if it is not found, only the top-level
  // network commands are attached.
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
