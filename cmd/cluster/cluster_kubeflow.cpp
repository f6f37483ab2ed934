// cluster kubeflow get|create|delete: the Kubeflow installation of a cluster.

#include <memory>

#include "cmd/cluster/cluster_training.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/platform/platform.hpp"

namespace zrk::cmd {

namespace {

// Goes from client to service call to rendering, and an error at either of the first two steps
// returns before anything is rendered. Create and delete follow the same path.
Status runKubeflowGet(cli::Command& cmd, const cli::Args&, const ClusterFlag& cluster) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto status = platform::NewKubeflow(*client).Status(runContext(cmd));
  if (!status) return Fail(status.error());
  return Formatter(cmd).RenderGet(*status, "Kubeflow");
}

// A refused install or removal (success false) is the service's error.
Status runKubeflowCreate(cli::Command& cmd, const cli::Args&, const ClusterFlag& cluster) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto started = platform::NewKubeflow(*client).Deploy(runContext(cmd));
  if (!started) return Fail(started.error());
  return Formatter(cmd).RenderCreate(*started, "Kubeflow", "Kubeflow deployment started");
}

// Remove returns a record and the work has only been started, so the record is rendered as an
// update with a message, not as a finished deletion.
Status runKubeflowDelete(cli::Command& cmd, const cli::Args&, const ClusterFlag& cluster) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto started = platform::NewKubeflow(*client).Remove(runContext(cmd));
  if (!started) return Fail(started.error());
  return Formatter(cmd).RenderUpdate(*started, "Kubeflow", "Kubeflow removal started");
}

}  // namespace

// The three functions share one signature, which lets a table hold them as ClusterHandler values.
// Another action needs a function of that shape and one more row.
void attachKubeflowCommands(cli::Command& group) {
  const struct {
    const char* use;
    const char* shortHelp;
    ClusterHandler run;
  } leaves[] = {
      {"get", "Get Kubeflow status", runKubeflowGet},
      {"create", "Install Kubeflow on a cluster", runKubeflowCreate},
      {"delete", "Uninstall Kubeflow from a cluster", runKubeflowDelete},
  };
  // clusterLeaf supplies the cluster flag that each function receives as its last argument.
  for (const auto& l : leaves) clusterLeaf(group, {.use = l.use, .shortHelp = l.shortHelp}, l.run);
}

}  // namespace zrk::cmd
