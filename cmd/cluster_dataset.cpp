// cluster dataset: the datasets of a cluster's model registry.

#include <memory>
#include <utility>

#include "cmd/cluster_pipeline.hpp"
#include "cmd/root.hpp"
#include "cmd/tarnwell_client.hpp"
#include "sdk/catalog/catalog.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"

namespace zrk::cmd {

namespace {

namespace api = tarnwellapi;

// The five run functions share one course: build the client, make one catalog call, then hand the
// result to the formatter. Either of the first two steps can fail, and the command then returns
// before anything is rendered.
Status runDatasetList(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto items = catalog::NewDatasets(*client).List(runContext(cmd), "");
  if (!items) return Fail(items.error());
  return Formatter(cmd).RenderList(*items, "Datasets");
}

// Reading args[0] without a check relies on the Exactly(1) set when the command is attached; the
// update and delete functions depend on it in the same way.
Status runDatasetGet(cli::Command& cmd, const cli::Args& args) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto item = catalog::NewDatasets(*client).Get(runContext(cmd), args[0], "");
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderGet(*item, "Dataset");
}

// Name, source type and source URI are read directly because their flags are marked required
// below. Version, format and description are optional and go through changedString instead, so a
// flag that changes from one group to the other needs changing in both places.
Status runDatasetCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  api::DatasetCreateRequest req;
  req.Name = cmd.GetString("name");
  req.SourceType = cmd.GetString("source-type");
  req.SourceUri = cmd.GetString("source-uri");
  req.Version = changedString(cmd, "version");
  req.Format = changedString(cmd, "format");
  req.Description = changedString(cmd, "description");
  auto item = catalog::NewDatasets(*client).Create(runContext(cmd), "", req);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, "Dataset", "");
}

Status runDatasetUpdate(cli::Command& cmd, const cli::Args& args) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // The description is the only field filled in, so name, version, format and source cannot be
  // changed through this command.
  api::DatasetUpdateRequest req;
  req.Description = changedString(cmd, "description");
  auto item = catalog::NewDatasets(*client).Update(runContext(cmd), args[0], req, "");
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, "Dataset", "");
}

Status runDatasetDelete(cli::Command& cmd, const cli::Args& args) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // Delete yields a status and no item, so its error is returned as it is and the message is
  // rendered from the kind alone.
  if (auto s = catalog::NewDatasets(*client).Delete(runContext(cmd), args[0], ""); !s) return s;
  return Formatter(cmd).RenderDelete("Dataset", "");
}

}  // namespace

// Adds the dataset group and its five leaves. References to create and update are kept just long
// enough to add their own flags.
void attachDatasetCommands(cli::Command& cluster) {
  auto& g = cluster.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "dataset", .shortHelp = "Manage datasets"}));
  clusterLeaf(g, {.use = "list", .shortHelp = "List datasets", .run = runDatasetList});
  clusterLeaf(g,
              {.use = "get [dataset-id]", .shortHelp = "Get a dataset", .args = cli::ArgCheck::Exactly(1), .run = runDatasetGet});
  auto& create = clusterLeaf(g, {.use = "create", .shortHelp = "Create a dataset", .run = runDatasetCreate});
  auto& cf = create.Flags();
  cf.String("name", 0, "", "dataset name (required)").MarkRequired();
  cf.String("version", 0, "", "dataset version");
  cf.String("source-type", 0, "", "source type (required)").MarkRequired();
  cf.String("source-uri", 0, "", "source URI (required)").MarkRequired();
  cf.String("format", 0, "", "dataset format");
  cf.String("description", 0, "", "dataset description");
  auto& update = clusterLeaf(g, {.use = "update [dataset-id]",
                                 .shortHelp = "Update a dataset",
                                 .args = cli::ArgCheck::Exactly(1),
                                 .run = runDatasetUpdate});
  update.Flags().String("description", 0, "", "new dataset description");
  clusterLeaf(g, {.use = "delete [dataset-id]",
                  .shortHelp = "Delete a dataset",
                  .args = cli::ArgCheck::Exactly(1),
                  .run = runDatasetDelete});
}

}  // namespace zrk::cmd
