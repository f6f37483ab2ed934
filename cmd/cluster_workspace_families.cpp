/*
 * Hangs five command families on the cluster command, and supplies the builder that gives a leaf
 * its required --cluster flag.
 */
#include "cmd/cluster_workspace_families.hpp"

#include <memory>

#include "cmd/commands.hpp"

namespace zrk::cmd {

cli::Command& clusterLeaf(cli::Command& group, cli::CommandSpec spec) {
  auto& c = group.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
  c.Flags().String("cluster", 'c', "", "cluster name (required)").MarkRequired();
  return c;
}

void AttachClusterWorkspaceCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  // The cluster command has to be in the tree already; without it nothing is attached and no error
  // is raised.
  if (!cluster) return;
  attachConfigPresetCommands(*cluster);
  attachSizePresetCommands(*cluster);
  attachMiscClusterCommands(*cluster);
  attachNamespaceCommands(*cluster);
  attachWorkspaceCommands(*cluster);
}

}  // namespace zrk::cmd
