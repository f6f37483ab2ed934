/*
 * Refuses values that cannot stand as one path segment, and hangs command families on the tree:
 * three under an existing cluster command, two more under the storage command that
 * attachStorageCommands returns.
 */
#include "cmd/cluster_ingress_storage.hpp"

#include "cmd/commands.hpp"
#include "core/base/gostr.hpp"
#include "core/url/url.hpp"

namespace zrk::cmd {

Status checkPathValue(std::string_view what, std::string_view value) {
  if (url::IsDotSegment(value))
    return Failf("invalid {} {}: it must not be empty, \".\" or \"..\"", what, gostr::Quote(value));
  return {};
}

void AttachClusterIngressStorageCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  // With no cluster command its three families are skipped without an error, and storage is still
  // attached.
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
