// cluster workspace list|get|create|delete. No request names a namespace in
// its query: the client's team (the resolved --team) is the scope.

#include <memory>
#include <string>
#include <utility>

#include "cmd/cluster/cluster_workspace_families.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/develop/develop.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

namespace {

// The flags of `workspace create`, and its workspace from them.
struct WorkspaceFlags {
  // The first four are mandatory and read with Get. The flags from paused on are optional and read
  // through changed, so that an omitted one can be told from a given one.
  cli::StringFlag name, kind, imageConfig, podConfig;
  cli::BoolFlag paused;
  cli::StringFlag ns, homePvc, slurmCluster;
};

// Designated initialisers must follow the member order of WorkspaceFlags, and that is also the
// order in which the flags are registered. Moving a member means moving its initialiser.
WorkspaceFlags workspaceFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return {
      .name = f.String("name", 0, "", "workspace name (required)").MarkRequired(),
      .kind = f.String("kind", 0, "", "workspace kind (required)").MarkRequired(),
      .imageConfig =
          f.String("image-config", 0, "", "image option id from the workspace kind (required)").MarkRequired(),
      .podConfig =
          f.String("pod-config", 0, "", "pod size option id from the workspace kind (required)").MarkRequired(),
      .paused = f.Bool("paused", 0, false, "create workspace in paused state"),
      .ns = f.String("namespace", 0, "", "Kubernetes namespace"),
      .homePvc = f.String("home-pvc", 0, "", "home PVC name"),
      .slurmCluster = f.String("slurm-cluster", 0, "", "associated Slurm cluster name"),
  };
}

api::WorkspaceRequest workspaceFromFlags(const cli::Command& cmd, const WorkspaceFlags& flags) {
  api::WorkspaceRequest req;
  // These four are marked required when declared, so their values are copied without asking
  // whether they were given.
  req.Name = flags.name.Get(cmd);
  req.Kind = flags.kind.Get(cmd);
  req.ImageConfig = flags.imageConfig.Get(cmd);
  req.PodConfig = flags.podConfig.Get(cmd);
  // Going through changed keeps an explicit false apart from no flag at all: the first is sent as
  // false, the second leaves Paused unset.
  req.Paused = changed(cmd, flags.paused);
  req.Namespace = changed(cmd, flags.ns);
  req.HomePvc = changed(cmd, flags.homePvc);
  req.SlurmCluster = changed(cmd, flags.slurmCluster);
  return req;
}

// One title for get, create and delete, so the three name the record alike; list passes the
// plural.
constexpr const char* kWorkspace = "Workspace";

}  // namespace

void attachWorkspaceCommands(cli::Command& group) {
  auto list = listCmd("List workspaces", "Workspaces", {"uid", "name", "kind", "phase", "namespace"},
                      [](cli::Command& cmd, tarnwell::Client& c) {
                        return develop::NewWorkspaces(c).List(runContext(cmd), tarnwell::Scope{});
                      });
  // Positional arguments are accepted but not handed to the list callback, so they have no effect
  // on the result. This has to be set before the command is moved into the group.
  list->args = cli::ArgCheck::Any();
  group.AddCommand(std::move(list));
  // The argument is named uid for the path check that withPathArgs puts around the finished
  // command, since the uid becomes part of the request path.
  group.AddCommand(withPathArgs({"uid"}, getCmd("get [uid]", "Get details of a workspace by uid", kWorkspace,
                                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                  return develop::NewWorkspaces(c).Get(runContext(cmd), uid,
                                                                                       tarnwell::Scope{});
                                                })));
  // newClusterLeaf puts the new command into the group itself, so no AddCommand follows for
  // create.
  auto create =
      newClusterLeaf(group, {.use = "create", .shortHelp = "Create a workspace", .args = cli::ArgCheck::Any()});
  // workspaceFlags runs in the capture, which declares the flags while the command tree is built.
  // The handles then live inside the callback for as long as the command does.
  create.cmd.run = createHandler(
      create.cluster, kWorkspace,
      [flags = workspaceFlags(create.cmd)](const cli::Command& cmd) { return workspaceFromFlags(cmd, flags); },
      [](cli::Command& cmd, tarnwell::Client& c, const api::WorkspaceRequest& req) {
        return develop::NewWorkspaces(c).Create(runContext(cmd), tarnwell::Scope{}, req);
      });
  group.AddCommand(withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a workspace by uid", kWorkspace,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                     return develop::NewWorkspaces(c).Delete(runContext(cmd), uid,
                                                                                             tarnwell::Scope{});
                                                   })));
}

}  // namespace zrk::cmd
