/*
 * Adds ingress and service commands to the cluster command if the root already has one, and in
 * either case builds storage with its expose and import commands.
 */
#include "cmd/cluster/cluster_ingress_storage.hpp"

#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterIngressStorageCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (cluster) {
    attachCorvaneIngressCommands(*cluster);
    attachUserServiceCommands(*cluster);
    attachServiceCommands(*cluster);
  }
  cli::Command& storage = attachStorageCommands(root);
  attachStorageExposeCommands(storage);
  attachStorageImportCommands(storage);
}

}  // namespace zrk::cmd
