#pragma once
// The infrastructure families of one cluster: compute pools, networks (also
// at the top level), Slurm clusters, secrets and object-storage buckets. Each
// file attaches its group; these helpers are what they share.

#include <initializer_list>
#include <string_view>

#include "cli/command.hpp"
#include "core/base/error.hpp"

namespace zrk::cmd {

void attachComputePoolCommands(cli::Command& cluster);
void attachClusterNetworkCommands(cli::Command& cluster);
void attachNetworkCommands(cli::Command& root);
void attachSlurmCommands(cli::Command& cluster);
void attachSecretCommands(cli::Command& cluster);
void attachObjectStorageCommands(cli::Command& cluster);

// Adds a leaf with its required --cluster/-c flag; returns it.
cli::Command& addClusterLeaf(cli::Command& parent, cli::CommandSpec spec);

// The positional arguments that become path segments, named as in the
// usage line: empty, "." and ".." would address another resource, so they
// are refused before anything is sent.
Status checkPathArgs(const cli::Args& args, std::initializer_list<std::string_view> names);

// run, after checkPathArgs with the names.
cli::Handler withPathArgs(std::initializer_list<std::string_view> names, cli::Handler run);

}  // namespace zrk::cmd
