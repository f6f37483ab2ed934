// cluster checkpoint: the checkpoints that training runs wrote for a model.

#include <memory>

#include "cmd/cluster_pipeline.hpp"
#include "cmd/root.hpp"
#include "cmd/tarnwell_client.hpp"
#include "sdk/catalog/catalog.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"

namespace zrk::cmd {

namespace {

// Without --version the filter is the flag's default, an empty string, so leaving the flag out and
// passing it empty look the same to List. A client that cannot be built ends the command before
// any listing is tried.
Status runCheckpointList(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto items = catalog::NewCheckpoints(*client).List(runContext(cmd), cmd.GetString("model-id"),
                                                     {.Team = "", .Version = cmd.GetString("version")});
  if (!items) return Fail(items.error());
  return Formatter(cmd).RenderList(*items, "Checkpoints");
}

}  // namespace

void attachCheckpointCommands(cli::Command& cluster) {
  auto& g = cluster.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "checkpoint", .shortHelp = "Manage checkpoints"}));
  auto& list = clusterLeaf(g, {.use = "list", .shortHelp = "List checkpoints for a model", .run = runCheckpointList});
  // Marked required because runCheckpointList hands the value straight to List without checking
  // that it was given.
  list.Flags().String("model-id", 0, "", "model ID (required)").MarkRequired();
  list.Flags().String("version", 0, "", "only the checkpoints of this model version");
}

}  // namespace zrk::cmd
