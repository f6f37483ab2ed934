// cluster ray list|get|create|delete: the Ray jobs of a cluster.

#include <memory>

#include "cmd/cluster/cluster_training.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/train/train.hpp"

namespace zrk::cmd {

// Every call passes no team of its own: the client's (the resolved --team)
// applies.
void attachRayCommands(cli::Command& group) {
  // Connects the Ray job commands to train::NewRayJobs, which is made afresh from the client on
  // each call. List, get and delete forward their arguments directly. Create registers its flags
  // while the command tree is built, then fills a request from them in one lambda and sends it in
  // another.
  group.AddCommand(listCmd("List Ray jobs", "Ray Jobs", [](cli::Command& cmd, tarnwell::Client& c) {
    return train::NewRayJobs(c).List(runContext(cmd), "");
  }));
  group.AddCommand(getCmd("get [name]", "Get details of a Ray job", "Ray Job",
                          [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                            return train::NewRayJobs(c).Get(runContext(cmd), name, "");
                          }));

  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a Ray job"});
  auto& cf = create.cmd.Flags();
  auto name = cf.String("name", 0, "", "job name (required)").MarkRequired();
  auto entrypoint = cf.String("entrypoint", 0, "", "job entrypoint command (required)").MarkRequired();
  auto ns = cf.String("namespace", 0, "", "Kubernetes namespace");
  auto configurationPreset = cf.String("configuration-preset", 0, "", "configuration preset");
  auto sizePreset = cf.String("size-preset", 0, "", "size preset");
  // The builder copies the flag handles, since these locals are gone by the time the command runs.
  create.cmd.run = createHandler(
      create.cluster, "Ray Job",
      [=](const cli::Command& cmd) {
        tarnwellapi::RayJobCreateRequest req;
        req.Name = name.Get(cmd);
        req.Entrypoint = entrypoint.Get(cmd);
        // Namespace and the two presets are set only when their flags were given, so an omitted
        // one is left unset instead of being sent as an empty text. Name and entrypoint are
        // required and therefore read directly.
        req.Namespace = changed(cmd, ns);
        req.ConfigurationPreset = changed(cmd, configurationPreset);
        req.SizePreset = changed(cmd, sizePreset);
        return req;
      },
      [](cli::Command& cmd, tarnwell::Client& client, const tarnwellapi::RayJobCreateRequest& req) {
        return train::NewRayJobs(client).Create(runContext(cmd), "", req);
      });

  // Jobs are addressed by name here, as in get, not by a uid.
  group.AddCommand(
      deleteCmd("Delete a Ray job", "Ray Job", [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
        return train::NewRayJobs(c).Delete(runContext(cmd), name, "");
      }));
}

}  // namespace zrk::cmd
