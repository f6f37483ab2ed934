#pragma once
// The pipeline and catalogue families under `cluster`, one command file
// each, handed the group its row made.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachKfpCommands(cli::Command& group);            // kfp
void attachKueueCommands(cli::Command& group);          // kueue
void attachDatasetCommands(cli::Command& group);        // dataset
void attachCheckpointCommands(cli::Command& group);     // checkpoint
void attachModelRegistryCommands(cli::Command& group);  // model-registry

}  // namespace zrk::cmd
