// cluster checkpoint: the checkpoints that training runs wrote for a model.

#include <memory>

#include "cmd/cluster/cluster_pipeline.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/catalog/catalog.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"

namespace zrk::cmd {

void attachCheckpointCommands(cli::Command& g) {
  auto list = newClusterLeaf(g, {.use = "list", .shortHelp = "List checkpoints for a model"});
  auto modelID = list.cmd.Flags().String("model-id", 0, "", "model ID (required)").MarkRequired();
  auto version = list.cmd.Flags().String("version", 0, "", "only the checkpoints of this model version");
  // The lambda copies both flag handles, because the locals are gone by the time the command runs.
  // The values are read through Get(cmd) at that point, not here. Without --version an empty
  // string is passed on, and Team is left empty in either case.
  list.cmd.run =
      listHandler(list.cluster, "Checkpoints", {}, [modelID, version](cli::Command& cmd, tarnwell::Client& c) {
        return catalog::NewCheckpoints(c).List(runContext(cmd), modelID.Get(cmd),
                                               {.Team = "", .Version = version.Get(cmd)});
      });
}

}  // namespace zrk::cmd
