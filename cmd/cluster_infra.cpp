#include "cmd/cluster_infra.hpp"

#include <string>
#include <vector>

#include "cmd/commands.hpp"
#include "core/base/gostr.hpp"
#include "core/url/url.hpp"

namespace zrk::cmd {

cli::Command& addClusterLeaf(cli::Command& parent, cli::CommandSpec spec) {
  auto& cmd = parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
  cmd.Flags().String("cluster", 'c', "", "cluster name (required)").MarkRequired();
  return cmd;
}

namespace {

template <class Names>
Status checkNamed(const cli::Args& args, const Names& names) {
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (i >= args.size()) break;
    const std::string& v = args[i++];
    if (url::IsDotSegment(v))
      return Failf("invalid {} {}: empty, \".\" and \"..\" are not allowed", name, gostr::Quote(v));
  }
  return {};
}

}  // namespace

Status checkPathArgs(const cli::Args& args, std::initializer_list<std::string_view> names) {
  return checkNamed(args, names);
}

cli::Handler withPathArgs(std::initializer_list<std::string_view> names, cli::Handler run) {
  return [names = std::vector<std::string>(names.begin(), names.end()), run = std::move(run)](
             cli::Command& cmd, const cli::Args& args) -> Status {
    if (auto s = checkNamed(args, names); !s) return s;
    return run(cmd, args);
  };
}

void AttachClusterInfraCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (cluster) {
    attachComputePoolCommands(*cluster);
    attachClusterNetworkCommands(*cluster);
    attachSlurmCommands(*cluster);
    attachSecretCommands(*cluster);
    attachObjectStorageCommands(*cluster);
  }
  attachNetworkCommands(root);
}

}  // namespace zrk::cmd
