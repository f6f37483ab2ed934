// cluster ray list|get|create|delete: the Ray jobs of a cluster.

#include <memory>

#include "cmd/cluster_training.hpp"
#include "cmd/commands.hpp"
#include "cmd/root.hpp"
#include "cmd/tarnwell_client.hpp"
#include "sdk/train/train.hpp"

namespace zrk::cmd {

namespace {

// Every call passes no team of its own: the client's (the resolved --team)
// applies.
Status runRayList(cli::Command& cmd, const cli::Args&) {
  // The client is resolved before anything else, so a failure here ends the command with that
  // error and no job call is made.
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto jobs = train::NewRayJobs(*client).List(runContext(cmd), "");
  if (!jobs) return Fail(jobs.error());
  return Formatter(cmd).RenderList(*jobs, "Ray Jobs");
}

Status runRayGet(cli::Command& cmd, const cli::Args& args) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // Reading args[0] unchecked relies on the Exactly(1) in this command's row of the table in
  // attachRayCommands.
  auto job = train::NewRayJobs(*client).Get(runContext(cmd), args[0], "");
  if (!job) return Fail(job.error());
  return Formatter(cmd).RenderGet(*job, "Ray Job");
}

Status runRayCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  tarnwellapi::RayJobCreateRequest req;
  req.Name = cmd.GetString("name");
  req.Entrypoint = cmd.GetString("entrypoint");
  // The three optional fields come from changedString, whose result can be absent, where GetString
  // would give a plain string for a flag left at its default.
  req.Namespace = changedString(cmd, "namespace");
  req.ConfigurationPreset = changedString(cmd, "configuration-preset");
  req.SizePreset = changedString(cmd, "size-preset");
  auto job = train::NewRayJobs(*client).Create(runContext(cmd), "", req);
  if (!job) return Fail(job.error());
  return Formatter(cmd).RenderCreate(*job, "Ray Job", "");
}

Status runRayDelete(cli::Command& cmd, const cli::Args& args) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // Delete yields a bare status and no record, so a failure is returned as it is and the output
  // has just the kind of thing to name.
  if (auto s = train::NewRayJobs(*client).Delete(runContext(cmd), args[0], ""); !s) return s;
  return Formatter(cmd).RenderDelete("Ray Job", "");
}

}  // namespace

void attachRayCommands(cli::Command& cluster) {
  cli::Command& group = childGroup(cluster, {.use = "ray", .shortHelp = "Manage Ray jobs on a cluster"});
  const struct {
    const char* use;
    const char* shortHelp;
    // Rows with {} keep ArgCheck's default. A new row whose handler reads args[0] needs
    // Exactly(1), as get and delete have.
    cli::ArgCheck args;
    cli::Handler run;
  } leaves[] = {
      {"list", "List Ray jobs", {}, runRayList},
      {"get [name]", "Get details of a Ray job", cli::ArgCheck::Exactly(1), runRayGet},
      {"create", "Create a Ray job", {}, runRayCreate},
      {"delete [name]", "Delete a Ray job", cli::ArgCheck::Exactly(1), runRayDelete},
  };
  for (const auto& l : leaves) {
    cli::Command& c = clusterLeaf(group, {.use = l.use, .shortHelp = l.shortHelp, .args = l.args, .run = l.run});
    // Flags beyond the --cluster that clusterLeaf adds belong to create alone. The match is on the
    // command's name, so renaming that row without changing this test would leave the command
    // without the five flags that runRayCreate reads.
    if (c.Name() == "create") {
      c.Flags().String("name", 0, "", "job name (required)").MarkRequired();
      c.Flags().String("entrypoint", 0, "", "job entrypoint command (required)").MarkRequired();
      c.Flags().String("namespace", 0, "", "Kubernetes namespace");
      c.Flags().String("configuration-preset", 0, "", "configuration preset");
      c.Flags().String("size-preset", 0, "", "size preset");
    }
  }
}

}  // namespace zrk::cmd
