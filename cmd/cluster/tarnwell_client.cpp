/*
 * Builds the commands that act on one cluster, from the --cluster flag to the client their
 * handlers use. A leaf is made with its flag handle, and its handler later passes that handle to
 * clusterClient, which authenticates before resolving the cluster. Checks that need no client are
 * wrapped around a command's run, so they refuse bad input before any of that work. The wrappers
 * replace a run that is already set, so they must be applied after the command has its handler.
 */
#include "cmd/cluster/tarnwell_client.hpp"

#include "cmd/handler.hpp"
#include "core/url/url.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"

namespace zrk::cmd {

// The constructor of ClusterFlag is private and this function is its friend, so holding a
// ClusterFlag made from a string flag proves that the flag was declared.
ClusterFlag addClusterFlag(cli::Command& cmd) {
  return ClusterFlag(cmd.Flags().String("cluster", 'c', "", "cluster name (required)").MarkRequired());
}

namespace {

Expected<tarnwell::Client> clientOf(cli::Command& cmd, const std::string& name,
                                    const std::vector<tarnwell::Option>& opts) {
  // Also catches a --cluster given with an empty value, before a look-up by an empty name.
  if (name.empty()) return Fail("--cluster is required");
  auto* ctx = clicontext::From(cmd);
  std::vector<tarnwell::Option> all;
  // One place more than the caller's options, for the team: two options make three, with the team
  // at index 0.
  all.reserve(opts.size() + 1);
  all.push_back(tarnwell::WithTeam(ctx->Team));
  all.insert(all.end(), opts.begin(), opts.end());
  return tarnwell::NewClientForCluster(runContext(cmd), *ctx->Settings, ctx->Persona, ctx->ClusterTokenCache, name,
                                       all);
}

}  // namespace

Expected<tarnwell::Client> clusterClient(cli::Command& cmd, const ClusterFlag& cluster,
                                         const std::vector<tarnwell::Option>& opts) {
  if (auto s = middleware::RequireAuth(cmd); !s) return Fail(s.error());
  return clientOf(cmd, cluster.Name(cmd), opts);
}

cli::Command& clusterLeaf(cli::Command& parent, cli::CommandSpec spec, ClusterHandler run) {
  auto leaf = newClusterLeaf(parent, std::move(spec));
  // The handle is copied into the closure, since leaf is a local that ends with this function
  // while the handler stays with the command.
  leaf.cmd.run = [cluster = leaf.cluster, run = std::move(run)](cli::Command& cmd, const cli::Args& args) {
    return run(cmd, args, cluster);
  };
  return leaf.cmd;
}

void placeholderLeaf(cli::Command& parent, std::string use, std::string shortHelp, cli::ArgCheck args) {
  clusterLeaf(
      parent, {.use = std::move(use), .shortHelp = std::move(shortHelp), .args = args},
      [](cli::Command&, const cli::Args&, const ClusterFlag&) -> Status { return Fail("not yet implemented"); });
}

ClusterLeaf newClusterLeaf(cli::Command& parent, cli::CommandSpec spec) {
  // The parent takes ownership of the command, and the reference handed on in ClusterLeaf points
  // to the object now in the tree. It must not be used after the parent is gone.
  cli::Command& cmd = parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
  return {cmd, addClusterFlag(cmd)};
}

namespace {

template <class Names>
Status checkNamed(const cli::Args& args, const Names& names) {
  // Walks names and arguments in step and stops at the shorter. With the names "uid" and "team-id"
  // and one argument, only "uid" is checked and the result is success; the number of arguments is
  // for the command's ArgCheck to enforce.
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
  // The names are copied into owned strings because the array behind an initializer_list ends with
  // the caller's expression, long before the handler runs.
  return [names = std::vector<std::string>(names.begin(), names.end()), run = std::move(run)](
             cli::Command& cmd, const cli::Args& args) -> Status {
    if (auto s = checkNamed(args, names); !s) return s;
    return run(cmd, args);
  };
}

ClusterHandler withPathArgs(std::initializer_list<std::string_view> names, ClusterHandler run) {
  // Owns its names for the same reason as the overload above, and passes the cluster handle
  // through untouched.
  return [names = std::vector<std::string>(names.begin(), names.end()), run = std::move(run)](
             cli::Command& cmd, const cli::Args& args, const ClusterFlag& cluster) -> Status {
    if (auto s = checkNamed(args, names); !s) return s;
    return run(cmd, args, cluster);
  };
}

tarnwell::Scope scopeFromFlags(const cli::Command& cmd, const cli::StringFlag& ns) {
  return tarnwell::Scope{.Team = "", .Namespace = ns.Get(cmd)};
}

std::optional<std::string> changedString(const cli::Command& cmd, std::string_view name) {
  // Read before asking whether the flag was given, so that the getter's own check of the name
  // takes place on every call and not only when the user sets the flag.
  const std::string& v = cmd.GetString(name);
  if (!cmd.Changed(name)) return std::nullopt;
  return v;
}

cli::Handler deleteHandler(ClusterFlag cluster, std::string kind, DeleteFn del) {
  return [cluster, kind = std::move(kind), del = std::move(del)](cli::Command& cmd, const cli::Args& args) -> Status {
    // args[0] is read below without a size check, so a command using this handler must require an
    // argument, as deleteCmd does.
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    if (auto s = del(cmd, *client, args[0]); !s) return s;
    return Formatter(cmd).RenderDelete(kind, "");
  };
}

std::unique_ptr<cli::Command> deleteCmd(std::string shortHelp, std::string kind, DeleteFn del) {
  // The lambda captures by reference and moves from kind and del. That holds because clusterCmd
  // calls it exactly once, before returning; it must not be stored or called again.
  return clusterCmd({.use = "delete [name]", .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)},
                    [&](ClusterFlag cluster) { return deleteHandler(cluster, std::move(kind), std::move(del)); });
}

std::unique_ptr<cli::Command> deleteCmd(std::string use, std::string shortHelp, std::string kind, DeleteFn del) {
  auto cmd = deleteCmd(std::move(shortHelp), std::move(kind), std::move(del));
  // Replaces the "delete [name]" set by the shorter overload. The handler does not depend on this
  // text, and the rule of exactly one argument stays.
  cmd->use = std::move(use);
  return cmd;
}

std::unique_ptr<cli::Command> withPathArgs(std::initializer_list<std::string_view> names,
                                           std::unique_ptr<cli::Command> cmd) {
  // The old run is moved into the wrapper, which then takes its place.
  cmd->run = withPathArgs(names, std::move(cmd->run));
  return cmd;
}

std::unique_ptr<cli::Command> checkedFirst(cli::Handler check, std::unique_ptr<cli::Command> cmd) {
  // Wrappers nest, so the one applied last runs first, and a failure in it keeps the inner checks
  // and the handler from running.
  cmd->run = [check = std::move(check), run = std::move(cmd->run)](cli::Command& c, const cli::Args& args) -> Status {
    if (auto s = check(c, args); !s) return s;
    return run(c, args);
  };
  return cmd;
}

}  // namespace zrk::cmd
