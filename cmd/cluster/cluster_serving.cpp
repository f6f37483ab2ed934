// The serving families under `zrk cluster`: inference-endpoint, nim (with
// its NGC integration) and dynamo.

#include "cmd/cluster/cluster_serving.hpp"

#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterServingCommands(cli::Command& root) {
  cli::Command* cluster = root.Find({"cluster"});
  if (!cluster) return;
  attachInferenceEndpointCommands(*cluster);
  attachNimCommands(*cluster);
  attachNimIntegrationCommands(*cluster->Child("nim"));
  attachDynamoCommands(*cluster);
}

}  // namespace zrk::cmd
