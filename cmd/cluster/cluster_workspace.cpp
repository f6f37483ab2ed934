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

api::WorkspaceRequest workspaceFromFlags(const cli::Command& cmd) {
  api::WorkspaceRequest req;
  req.Name = cmd.GetString("name");
  req.Kind = cmd.GetString("kind");
  req.ImageConfig = cmd.GetString("image-config");
  req.PodConfig = cmd.GetString("pod-config");
  req.Paused = changedBool(cmd, "paused");
  req.Namespace = changedString(cmd, "namespace");
  req.HomePvc = changedString(cmd, "home-pvc");
  req.SlurmCluster = changedString(cmd, "slurm-cluster");
  return req;
}

namespace {

constexpr const char* kWorkspace = "Workspace";

}  // namespace

void attachWorkspaceCommands(cli::Command& group) {
  auto list = listCmd("List workspaces", "Workspaces", {"uid", "name", "kind", "phase", "namespace"},
                      [](cli::Command& cmd, tarnwell::Client& c) {
                        return develop::NewWorkspaces(c).List(runContext(cmd), tarnwell::Scope{});
                      });
  list->args = cli::ArgCheck::Any();
  clusterLeaf(group, std::move(list));
  clusterLeaf(group, withPathArgs({"uid"}, getCmd("get [uid]", "Get details of a workspace by uid", kWorkspace,
                                                  [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                    return develop::NewWorkspaces(c).Get(runContext(cmd), uid,
                                                                                         tarnwell::Scope{});
                                                  })));
  auto createLeaf = createCmd("Create a workspace", kWorkspace, workspaceFromFlags,
                              [](cli::Command& cmd, tarnwell::Client& c, const api::WorkspaceRequest& req) {
                                return develop::NewWorkspaces(c).Create(runContext(cmd), tarnwell::Scope{}, req);
                              });
  createLeaf->args = cli::ArgCheck::Any();
  auto& create = clusterLeaf(group, std::move(createLeaf));
  auto& f = create.Flags();
  f.String("name", 0, "", "workspace name (required)").MarkRequired();
  f.String("kind", 0, "", "workspace kind (required)").MarkRequired();
  f.String("image-config", 0, "", "image option id from the workspace kind (required)").MarkRequired();
  f.String("pod-config", 0, "", "pod size option id from the workspace kind (required)").MarkRequired();
  f.Bool("paused", 0, false, "create workspace in paused state");
  f.String("namespace", 0, "", "Kubernetes namespace");
  f.String("home-pvc", 0, "", "home PVC name");
  f.String("slurm-cluster", 0, "", "associated Slurm cluster name");
  clusterLeaf(group,
              withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a workspace by uid", kWorkspace,
                                              [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                return develop::NewWorkspaces(c).Delete(runContext(cmd), uid,
                                                                                        tarnwell::Scope{});
                                              })));
}

}  // namespace zrk::cmd
