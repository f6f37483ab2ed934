#pragma once
// The infrastructure families of one cluster: compute pools, networks (also
// at the top level), Slurm clusters, secrets and object-storage buckets. Each
// file attaches its group; these helpers are what they share.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachComputePoolCommands(cli::Command& cluster);
void attachClusterNetworkCommands(cli::Command& cluster);
void attachNetworkCommands(cli::Command& root);
void attachSlurmCommands(cli::Command& cluster);
void attachSecretCommands(cli::Command& cluster);
void attachObjectStorageCommands(cli::Command& cluster);

// Adds a leaf with its required --cluster/-c flag; returns it.
cli::Command& addClusterLeaf(cli::Command& parent, cli::CommandSpec spec);

}  // namespace zrk::cmd
