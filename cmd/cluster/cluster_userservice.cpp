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

// Registers the create flags on cmd and returns the handles that userServiceCreateFromFlags reads
// them through after parsing. The workload help is passed in, so each group that reuses this can
// word it for itself.
UserServiceCreateFlags userServiceCreateFlags(cli::Command& cmd, std::string workloadHelp) {
  auto& f = cmd.Flags();
  // Initialisers in braces are evaluated from top to bottom, so the flags are registered in the
  // order written here.
  return {
      .workload = f.String("workload", 0, "", std::move(workloadHelp)).MarkRequired(),
      .name = f.String("name", 0, "", "service name"),
      .configurationPreset = f.String("configuration-preset", 0, "", "configuration preset name"),
      .image = f.String("image", 0, "", "container image"),
      .resolution = f.String("resolution", 0, "", "display resolution"),
  };
}

// Builds the request without a client, so it can be checked from flags alone. With --workload
// cloud-shell and --image x, Options holds Image x and an unset Resolution; with --workload alone,
// Name, ConfigurationPreset and Options all stay unset.
api::ServiceCreateRequest userServiceCreateFromFlags(const cli::Command& cmd, const UserServiceCreateFlags& flags) {
  api::ServiceCreateRequest req;
  req.Workload = api::ServiceCreateRequestWorkload(flags.workload.Get(cmd));
  req.Name = changed(cmd, flags.name);
  req.ConfigurationPreset = changed(cmd, flags.configurationPreset);
  auto image = changed(cmd, flags.image);
  auto resolution = changed(cmd, flags.resolution);
  // Either value is enough to create the options object. With neither flag given the request
  // carries no options at all, rather than an object with two unset members.
  if (image || resolution) {
    api::ServiceOptions options;
    options.Image = std::move(image);
    options.Resolution = std::move(resolution);
    req.Options = std::move(options);
  }
  return req;
}

namespace {

// A command on one service with --cluster and the required --workload,
// which is a path segment as the uid is: both are refused before sign-in,
// then the handler handler(cluster, workload) makes runs.
template <class MakeHandler>
std::unique_ptr<cli::Command> onOneService(cli::CommandSpec spec, MakeHandler handler) {
  auto cmd = std::make_unique<cli::Command>(std::move(spec));
  // Both flags have to be declared before handler is called below, because it receives their
  // handles.
  auto cluster = addClusterFlag(*cmd);
  auto workload = cmd->Flags().String("workload", 0, "", "workload type (required)").MarkRequired();
  // The call handler(cluster, workload) happens once, in the capture, while the command is being
  // built. What it returns is kept as run and started only after both checks pass.
  cmd->run = [workload, run = handler(cluster, workload)](cli::Command& c, const cli::Args& args) -> Status {
    if (auto s = url::CheckPathSegment("workload", workload.Get(c)); !s) return s;
    // Reading args[0] relies on the spec demanding exactly one argument, as the get and delete
    // specs do. A new caller must keep that rule.
    if (auto s = url::CheckPathSegment("uid", args[0]); !s) return s;
    return run(c, args);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> userServiceListCmd(std::string shortHelp, std::string workloadHelp) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandSpec{.use = "list", .shortHelp = std::move(shortHelp)});
  // The arguments of listHandler may be evaluated in any order, so whether --cluster or --workload
  // is registered first is not fixed. Both exist before run is assigned.
  cmd->run =
      listHandler(addClusterFlag(*cmd), "User Services", {"uid", "name", "workload", "status"},
                  [workload = cmd->Flags().String("workload", 0, "", std::move(workloadHelp))](cli::Command& cmd,
                                                                                               tarnwell::Client& c) {
                    // The flag value is read here, inside the callback, because it is known only
                    // once the command line has been parsed. The capture holds just the handle.
                    const develop::UserServiceFilter filter{.Team = "", .Workload = workload.Get(cmd), .ClusterID = ""};
                    return develop::NewUserServices(c).List(runContext(cmd), filter);
                  });
  return cmd;
}

std::unique_ptr<cli::Command> userServiceGetCmd(std::string shortHelp) {
  return onOneService({.use = "get [uid]", .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)},
                      [](ClusterFlag cluster, cli::StringFlag workload) {
                        // Only the uid arrives as an argument; the workload is read again through
                        // its handle. By this point onOneService has checked both values.
                        return getHandler(cluster, "User Service",
                                          [workload](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                            return develop::NewUserServices(c).Get(runContext(cmd), workload.Get(cmd),
                                                                                   uid);
                                          });
                      });
}

std::unique_ptr<cli::Command> userServiceCreateCmd(std::string shortHelp, std::string workloadHelp) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandSpec{.use = "create", .shortHelp = std::move(shortHelp)});
  // Two callbacks split the work: the first turns the flags into a request and needs no client,
  // the second sends that request through the client.
  cmd->run = createHandler(
      addClusterFlag(*cmd), "User Service",
      [flags = userServiceCreateFlags(*cmd, std::move(workloadHelp))](const cli::Command& c) {
        return userServiceCreateFromFlags(c, flags);
      },
      [](cli::Command& cmd, tarnwell::Client& c, const api::ServiceCreateRequest& req) {
        return develop::NewUserServices(c).Create(runContext(cmd), "", req);
      });
  return cmd;
}

std::unique_ptr<cli::Command> userServiceDeleteCmd(std::string shortHelp) {
  // Shares the path checks of get, so a malformed workload or uid ends the command before the
  // delete handler starts.
  return onOneService({.use = "delete [uid]", .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)},
                      [](ClusterFlag cluster, cli::StringFlag workload) {
                        return deleteHandler(
                            cluster, "User Service",
                            [workload](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                              return develop::NewUserServices(c).Delete(runContext(cmd), workload.Get(cmd), uid);
                            });
                      });
}

void attachUserServiceCommands(cli::Command& group) {
  // --workload is an optional filter for list but mandatory for create, which is why the two help
  // texts differ.
  group.AddCommand(
      userServiceListCmd("List user services", "filter by workload type (pvc-viewer, cloud-shell, remote-desktop)"));
  group.AddCommand(userServiceGetCmd("Get a user service by uid"));
  group.AddCommand(userServiceCreateCmd("Create a user service",
                                        "workload type (required: pvc-viewer, cloud-shell, remote-desktop)"));
  group.AddCommand(userServiceDeleteCmd("Delete a user service by uid"));
}

}  // namespace zrk::cmd
