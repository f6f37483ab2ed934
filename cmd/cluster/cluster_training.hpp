#pragma once
// The training families under `cluster`: nemo fileset upload, trainjob,
// kubeflow and ray, each attached by its own file.

#include "cli/command.hpp"

namespace zrk::cmd {

// `upload` under cluster nemo fileset (both groups made when missing).
void attachNemoUploadCommand(cli::Command& cluster);
// The working commands of cluster trainjob (the group made when missing).
void attachTrainJobCommands(cli::Command& cluster);
void attachKubeflowCommands(cli::Command& cluster);
void attachRayCommands(cli::Command& cluster);

}  // namespace zrk::cmd
