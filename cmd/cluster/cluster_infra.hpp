#pragma once
// The infrastructure families of one cluster: compute pools, networks (also
// at the top level), Slurm clusters, secrets and object-storage buckets. Each
// file fills the group its row of commandRows() made.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachComputePoolCommands(cli::Command& group);
void attachClusterNetworkCommands(cli::Command& group);
void attachNetworkCommands(cli::Command& group);  // the top-level one
void attachSlurmCommands(cli::Command& group);
void attachSecretCommands(cli::Command& group);
void attachObjectStorageCommands(cli::Command& group);

}  // namespace zrk::cmd
