// cluster user-service list|get|create|delete: per-user services of a
// cluster (volume-claim viewer, cloud shell, remote desktop). The handlers
// serve `cluster service` too.

#include <memory>
#include <string>
#include <utility>

#include "cmd/cluster_ingress_service.hpp"
#include "cmd/cluster_ingress_storage.hpp"
#include "cmd/root.hpp"
#include "cmd/tarnwell_client.hpp"
#include "core/url/url.hpp"
#include "sdk/develop/develop.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

// Runs for both cluster user-service list and cluster service list, so the title reads "User
// Services" under either name.
Status runUserServiceList(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // The workload is the one filter taken from the command line, and it is empty when the flag is
  // not given. Team and ClusterID are left empty here.
  const develop::UserServiceFilter filter{.Team = "", .Workload = cmd.GetString("workload"), .ClusterID = ""};
  auto items = develop::NewUserServices(*client).List(runContext(cmd), filter);
  if (!items) return Fail(items.error());
  return Formatter(cmd).RenderList(*items, "User Services", {"uid", "name", "workload", "status"});
}

Status runUserServiceGet(cli::Command& cmd, const cli::Args& args) {
  // Both values are checked before a client is resolved, the workload first: when both are bad,
  // the error is about the workload.
  if (auto s = url::CheckPathSegment("workload", cmd.GetString("workload")); !s) return s;
  if (auto s = url::CheckPathSegment("uid", args[0]); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto item = develop::NewUserServices(*client).Get(runContext(cmd), cmd.GetString("workload"), args[0]);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderGet(*item, "User Service");
}

// Builds the create request for both families, cluster user-service and cluster service. A flag
// read here has to be declared by both attach functions.
api::ServiceCreateRequest userServiceCreateRequest(const cli::Command& cmd) {
  api::ServiceCreateRequest req;
  req.Workload = api::ServiceCreateRequestWorkload(cmd.GetString("workload"));
  req.Name = changedString(cmd, "name");
  req.ConfigurationPreset = changedString(cmd, "configuration-preset");
  auto image = changedString(cmd, "image");
  auto resolution = changedString(cmd, "resolution");
  // Options is set when at least one of its two fields was given, so a request with neither
  // carries no options rather than an empty set. With --image alone, Image is filled and
  // Resolution stays absent. The test comes before the moves below, which take the values out of
  // the locals.
  if (image || resolution) {
    api::ServiceOptions options;
    options.Image = std::move(image);
    options.Resolution = std::move(resolution);
    req.Options = std::move(options);
  }
  return req;
}

Status runUserServiceCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // The request is built after the client is resolved, from flags alone; no value is checked as a
  // path segment, unlike in get and delete.
  auto item = develop::NewUserServices(*client).Create(runContext(cmd), "", userServiceCreateRequest(cmd));
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, "User Service", "");
}

Status runUserServiceDelete(cli::Command& cmd, const cli::Args& args) {
  if (auto s = url::CheckPathSegment("workload", cmd.GetString("workload")); !s) return s;
  if (auto s = url::CheckPathSegment("uid", args[0]); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // The workload goes before the uid, as in Get. Both are text, so the compiler would not notice
  // them swapped.
  if (auto s = develop::NewUserServices(*client).Delete(runContext(cmd), cmd.GetString("workload"), args[0]); !s)
    return s;
  return Formatter(cmd).RenderDelete("User Service", "");
}

// The leaves mirror those of cluster service and share their handlers, so a flag added for a
// handler belongs in attachServiceCommands too.
void attachUserServiceCommands(cli::Command& cluster) {
  auto& group = cluster.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "user-service",
      .shortHelp = "Manage user services on a cluster",
  }));
  constexpr auto one = cli::ArgCheck::Exactly(1);
  clusterLeaf(group, {.use = "list", .shortHelp = "List user services", .run = runUserServiceList})
      .Flags()
      .String("workload", 0, "", "filter by workload type (pvc-viewer, cloud-shell, remote-desktop)");
  clusterLeaf(group, {.use = "get [uid]", .shortHelp = "Get a user service by uid", .args = one, .run = runUserServiceGet})
      .Flags()
      .String("workload", 0, "", "workload type (required)")
      .MarkRequired();
  // The leaf is kept in a reference because String returns the flag it made, not the set: each
  // further flag has to start again from Flags().
  auto& create = clusterLeaf(group, {.use = "create", .shortHelp = "Create a user service", .run = runUserServiceCreate});
  create.Flags()
      .String("workload", 0, "", "workload type (required: pvc-viewer, cloud-shell, remote-desktop)")
      .MarkRequired();
  create.Flags().String("name", 0, "", "service name");
  create.Flags().String("configuration-preset", 0, "", "configuration preset name");
  create.Flags().String("image", 0, "", "container image");
  create.Flags().String("resolution", 0, "", "display resolution");
  // Exactly(1) backs the handler's read of args[0], and the required workload backs its other path
  // segment.
  clusterLeaf(group,
              {.use = "delete [uid]", .shortHelp = "Delete a user service by uid", .args = one, .run = runUserServiceDelete})
      .Flags()
      .String("workload", 0, "", "workload type (required)")
      .MarkRequired();
}

}  // namespace zrk::cmd
