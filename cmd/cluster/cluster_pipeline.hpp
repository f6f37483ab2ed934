#pragma once
// The families that AttachClusterPipelineCommands puts under `cluster`, one
// command file each.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachKfpCommands(cli::Command& cluster);            // kfp
void attachKueueCommands(cli::Command& cluster);          // kueue
void attachDatasetCommands(cli::Command& cluster);        // dataset
void attachCheckpointCommands(cli::Command& cluster);     // checkpoint
void attachModelRegistryCommands(cli::Command& cluster);  // model-registry

}  // namespace zrk::cmd
