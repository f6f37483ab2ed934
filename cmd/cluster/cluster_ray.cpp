// cluster ray list|get|create|delete: the Ray jobs of a cluster.

#include <memory>

#include "cmd/cluster/cluster_training.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/train/train.hpp"

namespace zrk::cmd {

namespace {

tarnwellapi::RayJobCreateRequest rayCreateFromFlags(const cli::Command& cmd) {
  tarnwellapi::RayJobCreateRequest req;
  req.Name = cmd.GetString("name");
  req.Entrypoint = cmd.GetString("entrypoint");
  req.Namespace = changedString(cmd, "namespace");
  req.ConfigurationPreset = changedString(cmd, "configuration-preset");
  req.SizePreset = changedString(cmd, "size-preset");
  return req;
}

}  // namespace

// Every call passes no team of its own: the client's (the resolved --team)
// applies.
void attachRayCommands(cli::Command& group) {
  clusterLeaf(group, listCmd("List Ray jobs", "Ray Jobs", [](cli::Command& cmd, tarnwell::Client& c) {
                return train::NewRayJobs(c).List(runContext(cmd), "");
              }));
  clusterLeaf(group, getCmd("get [name]", "Get details of a Ray job", "Ray Job",
                            [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                              return train::NewRayJobs(c).Get(runContext(cmd), name, "");
                            }));
  cli::Command& c = clusterLeaf(
      group, createCmd("Create a Ray job", "Ray Job", rayCreateFromFlags,
                       [](cli::Command& cmd, tarnwell::Client& client, const tarnwellapi::RayJobCreateRequest& req) {
                         return train::NewRayJobs(client).Create(runContext(cmd), "", req);
                       }));
  c.Flags().String("name", 0, "", "job name (required)").MarkRequired();
  c.Flags().String("entrypoint", 0, "", "job entrypoint command (required)").MarkRequired();
  c.Flags().String("namespace", 0, "", "Kubernetes namespace");
  c.Flags().String("configuration-preset", 0, "", "configuration preset");
  c.Flags().String("size-preset", 0, "", "size preset");
  clusterLeaf(group, deleteCmd("Delete a Ray job", "Ray Job",
                               [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                 return train::NewRayJobs(c).Delete(runContext(cmd), name, "");
                               }));
}

}  // namespace zrk::cmd
