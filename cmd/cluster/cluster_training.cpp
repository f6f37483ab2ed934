/*
 * Adds the training command families to the cluster group, and does nothing when the root has no
 * such group.
 */
#include "cmd/cluster/cluster_training.hpp"

#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterTrainingCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (!cluster) return;
  attachNemoUploadCommand(*cluster);
  attachTrainJobCommands(*cluster);
  attachKubeflowCommands(*cluster);
  attachRayCommands(*cluster);
}

}  // namespace zrk::cmd
