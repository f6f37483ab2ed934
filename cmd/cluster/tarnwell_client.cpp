#include "cmd/cluster/tarnwell_client.hpp"

#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/url/url.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "sdk/cluster/cluster.hpp"

namespace zrk::cmd {

void addClusterFlag(cli::Command& cmd) {
  cmd.Flags().String("cluster", 'c', "", "cluster name (required)").MarkRequired();
}

cli::Command& clusterLeaf(cli::Command& parent, cli::CommandSpec spec) {
  return clusterLeaf(parent, std::make_unique<cli::Command>(std::move(spec)));
}

cli::Command& clusterLeaf(cli::Command& parent, std::unique_ptr<cli::Command> cmd) {
  cli::Command& c = parent.AddCommand(std::move(cmd));
  addClusterFlag(c);
  return c;
}

Expected<tarnwell::Client> clusterClient(cli::Command& cmd, const std::vector<tarnwell::Option>& opts) {
  if (auto s = middleware::RequireAuth(cmd); !s) return Fail(s.error());
  auto* ctx = clicontext::From(cmd);

  // Every caller is a leaf that addClusterFlag gave the flag.
  const std::string& name = cmd.GetString("cluster");
  if (name.empty()) return Fail("--cluster is required");

  auto found = cluster::NewSDK(*ctx->Settings, ctx->Persona).Get(runContext(cmd), name);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cluster {} not found", gostr::Quote(name));
  if ((*found)->ClientID.empty()) return Failf("cluster {} has no client id", gostr::Quote(name));

  std::vector<tarnwell::Option> all;
  all.reserve(opts.size() + 1);
  all.push_back(tarnwell::WithTeam(ctx->Team));
  all.insert(all.end(), opts.begin(), opts.end());
  return tarnwell::NewClient(ctx->Settings.get(), ctx->Persona, ctx->ClusterTokenCache, (*found)->ClientID, all);
}

namespace {

template <class Names>
Status checkNamed(const cli::Args& args, const Names& names) {
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (i >= args.size()) break;
    if (auto s = url::CheckPathSegment(name, args[i++]); !s) return s;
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

tarnwell::Scope scopeFromFlags(const cli::Command& cmd) {
  return tarnwell::Scope{.Team = "", .Namespace = cmd.GetString("namespace")};
}

std::optional<std::string> changedString(const cli::Command& cmd, std::string_view name) {
  const std::string& v = cmd.GetString(name);
  if (!cmd.Changed(name)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> changedInt(const cli::Command& cmd, std::string_view name) {
  // Either width; a flag of any other kind is read as int, which fails the run.
  const cli::Flag* f = cmd.LookupFlag(name);
  const std::int64_t v = f && f->Kind() == cli::FlagKind::Int64 ? cmd.GetInt64(name) : cmd.GetInt(name);
  if (!cmd.Changed(name)) return std::nullopt;
  return v;
}

std::optional<bool> changedBool(const cli::Command& cmd, std::string_view name) {
  const bool v = cmd.GetBool(name);
  if (!cmd.Changed(name)) return std::nullopt;
  return v;
}

std::optional<std::vector<std::string>> changedStringSlice(const cli::Command& cmd, std::string_view name) {
  // Either list kind; a flag of any other kind is read as strings, which fails the run.
  const cli::Flag* f = cmd.LookupFlag(name);
  const auto& v = f && f->Kind() == cli::FlagKind::StringArray ? cmd.GetStringArray(name) : cmd.GetStrings(name);
  if (!cmd.Changed(name)) return std::nullopt;
  return v;
}

std::unique_ptr<cli::Command> deleteCmd(std::string shortHelp, std::string kind, DeleteFn del) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "delete [name]",
      .shortHelp = std::move(shortHelp),
      .args = cli::ArgCheck::Exactly(1),
      .run = [kind = std::move(kind), del = std::move(del)](cli::Command& cmd, const cli::Args& args) -> Status {
        auto client = clusterClient(cmd);
        if (!client) return Fail(client.error());
        if (auto s = del(cmd, *client, args[0]); !s) return s;
        return Formatter(cmd).RenderDelete(kind, "");
      },
  });
}

std::unique_ptr<cli::Command> deleteCmd(std::string use, std::string shortHelp, std::string kind, DeleteFn del) {
  auto cmd = deleteCmd(std::move(shortHelp), std::move(kind), std::move(del));
  cmd->use = std::move(use);
  return cmd;
}

std::unique_ptr<cli::Command> withPathArgs(std::initializer_list<std::string_view> names,
                                           std::unique_ptr<cli::Command> cmd) {
  cmd->run = withPathArgs(names, std::move(cmd->run));
  return cmd;
}

std::unique_ptr<cli::Command> checkedFirst(cli::Handler check, std::unique_ptr<cli::Command> cmd) {
  cmd->run = [check = std::move(check), run = std::move(cmd->run)](cli::Command& c, const cli::Args& args) -> Status {
    if (auto s = check(c, args); !s) return s;
    return run(c, args);
  };
  return cmd;
}

}  // namespace zrk::cmd
