// cluster user-service list|get|create|delete: per-user services of a
// cluster (volume-claim viewer, cloud shell, remote desktop). The handlers
// serve `cluster service` too.

#include <memory>
#include <string>
#include <utility>

#include "cmd/cluster/cluster_ingress_service.hpp"
#include "cmd/cluster/cluster_ingress_storage.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/url/url.hpp"
#include "sdk/develop/develop.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

api::ServiceCreateRequest userServiceCreateFromFlags(const cli::Command& cmd) {
  api::ServiceCreateRequest req;
  req.Workload = api::ServiceCreateRequestWorkload(cmd.GetString("workload"));
  req.Name = changedString(cmd, "name");
  req.ConfigurationPreset = changedString(cmd, "configuration-preset");
  auto image = changedString(cmd, "image");
  auto resolution = changedString(cmd, "resolution");
  if (image || resolution) {
    api::ServiceOptions options;
    options.Image = std::move(image);
    options.Resolution = std::move(resolution);
    req.Options = std::move(options);
  }
  return req;
}

namespace {

// The workload is a path segment too: both are refused before sign-in.
Status checkWorkloadAndUID(cli::Command& cmd, const cli::Args& args) {
  if (auto s = url::CheckPathSegment("workload", cmd.GetString("workload")); !s) return s;
  return url::CheckPathSegment("uid", args[0]);
}

// The --workload of a command on one service.
std::unique_ptr<cli::Command> workloadRequired(std::unique_ptr<cli::Command> cmd) {
  cmd->Flags().String("workload", 0, "", "workload type (required)").MarkRequired();
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> userServiceListCmd(std::string shortHelp) {
  return listCmd(std::move(shortHelp), "User Services", {"uid", "name", "workload", "status"},
                 [](cli::Command& cmd, tarnwell::Client& c) {
                   const develop::UserServiceFilter filter{
                       .Team = "", .Workload = cmd.GetString("workload"), .ClusterID = ""};
                   return develop::NewUserServices(c).List(runContext(cmd), filter);
                 });
}

std::unique_ptr<cli::Command> userServiceGetCmd(std::string shortHelp) {
  return workloadRequired(
      checkedFirst(checkWorkloadAndUID, getCmd("get [uid]", std::move(shortHelp), "User Service",
                                               [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                 return develop::NewUserServices(c).Get(runContext(cmd),
                                                                                        cmd.GetString("workload"), uid);
                                               })));
}

std::unique_ptr<cli::Command> userServiceCreateCmd(std::string shortHelp, std::string workloadHelp) {
  auto create = createCmd(std::move(shortHelp), "User Service", userServiceCreateFromFlags,
                          [](cli::Command& cmd, tarnwell::Client& c, const api::ServiceCreateRequest& req) {
                            return develop::NewUserServices(c).Create(runContext(cmd), "", req);
                          });
  create->Flags().String("workload", 0, "", std::move(workloadHelp)).MarkRequired();
  create->Flags().String("name", 0, "", "service name");
  create->Flags().String("configuration-preset", 0, "", "configuration preset name");
  create->Flags().String("image", 0, "", "container image");
  create->Flags().String("resolution", 0, "", "display resolution");
  return create;
}

std::unique_ptr<cli::Command> userServiceDeleteCmd(std::string shortHelp) {
  return workloadRequired(
      checkedFirst(checkWorkloadAndUID, deleteCmd("delete [uid]", std::move(shortHelp), "User Service",
                                                  [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                    return develop::NewUserServices(c).Delete(
                                                        runContext(cmd), cmd.GetString("workload"), uid);
                                                  })));
}

void attachUserServiceCommands(cli::Command& group) {
  clusterLeaf(group, userServiceListCmd("List user services"))
      .Flags()
      .String("workload", 0, "", "filter by workload type (pvc-viewer, cloud-shell, remote-desktop)");
  clusterLeaf(group, userServiceGetCmd("Get a user service by uid"));
  clusterLeaf(group, userServiceCreateCmd("Create a user service",
                                          "workload type (required: pvc-viewer, cloud-shell, remote-desktop)"));
  clusterLeaf(group, userServiceDeleteCmd("Delete a user service by uid"));
}

}  // namespace zrk::cmd
