/*
 * Looks up the cluster command under the root and passes it to five attach steps, or returns early
 * when there is none.
 */
#include "cmd/cluster/cluster_workspace_families.hpp"

#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterWorkspaceCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (!cluster) return;
  attachConfigPresetCommands(*cluster);
  attachSizePresetCommands(*cluster);
  attachMiscClusterCommands(*cluster);
  attachNamespaceCommands(*cluster);
  attachWorkspaceCommands(*cluster);
}

}  // namespace zrk::cmd
