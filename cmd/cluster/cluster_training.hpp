#pragma once
// The training families under `cluster`: nemo fileset upload, trainjob,
// kubeflow and ray, each attached by its own file.

#include "cli/command.hpp"

namespace zrk::cmd {

// `upload` under cluster nemo fileset, handed the group by the nemo family.
void attachNemoUploadCommand(cli::Command& fileset);
// The working commands of cluster trainjob; its `runtime` placeholder comes
// from attachTrainJobRuntimeCommand (cluster_workspace_families.hpp).
void attachTrainJobCommands(cli::Command& group);
void attachKubeflowCommands(cli::Command& group);
void attachRayCommands(cli::Command& group);

}  // namespace zrk::cmd
