#pragma once
// The infrastructure families of one cluster: compute pools, networks (also
// at the top level), Slurm clusters, secrets and object-storage buckets. Each
// file attaches its group.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachComputePoolCommands(cli::Command& cluster);
void attachClusterNetworkCommands(cli::Command& cluster);
void attachNetworkCommands(cli::Command& root);
void attachSlurmCommands(cli::Command& cluster);
void attachSecretCommands(cli::Command& cluster);
void attachObjectStorageCommands(cli::Command& cluster);

}  // namespace zrk::cmd
