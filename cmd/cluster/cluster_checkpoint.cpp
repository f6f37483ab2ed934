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
  auto& list =
      clusterLeaf(g, listCmd("List checkpoints for a model", "Checkpoints", [](cli::Command& cmd, tarnwell::Client& c) {
                    return catalog::NewCheckpoints(c).List(runContext(cmd), cmd.GetString("model-id"),
                                                           {.Team = "", .Version = cmd.GetString("version")});
                  }));
  list.Flags().String("model-id", 0, "", "model ID (required)").MarkRequired();
  list.Flags().String("version", 0, "", "only the checkpoints of this model version");
}

}  // namespace zrk::cmd
