#include "cmd/cluster/cluster_pipeline.hpp"

#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterPipelineCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (cluster == nullptr) return;  // a tree without the cluster group has no place for them
  attachKfpCommands(*cluster);
  attachKueueCommands(*cluster);
  attachDatasetCommands(*cluster);
  attachCheckpointCommands(*cluster);
  attachModelRegistryCommands(*cluster);
}

}  // namespace zrk::cmd
