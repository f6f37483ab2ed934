#include "cmd/cluster_workspace_families.hpp"

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "cmd/commands.hpp"
#include "core/base/gostr.hpp"

namespace zrk::cmd {

cli::Command& clusterLeaf(cli::Command& group, cli::CommandSpec spec) {
  auto& c = group.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
  c.Flags().String("cluster", 'c', "", "cluster name (required)").MarkRequired();
  return c;
}

Status checkPathArgs(const cli::Command& cmd, const cli::Args& args) {
  if (args.empty()) return {};
  std::string_view use = cmd.use;
  auto open = use.find('[');
  auto close = use.find(']', open);
  std::string_view name = open == std::string_view::npos || close == std::string_view::npos
                              ? std::string_view("argument")
                              : use.substr(open + 1, close - open - 1);
  const std::string& v = args[0];
  if (v.empty() || v == "." || v == "..")
    return Failf("invalid {} {}: it must not be empty, \".\" or \"..\"", name, gostr::Quote(v));
  return {};
}

void AttachClusterWorkspaceCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (!cluster) return;
  attachConfigPresetCommands(*cluster);
  attachSizePresetCommands(*cluster);
  attachMiscClusterCommands(*cluster);
  attachNamespaceCommands(*cluster);
  attachWorkspaceCommands(*cluster);
}

}  // namespace zrk::cmd
