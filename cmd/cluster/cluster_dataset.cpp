// cluster dataset: the datasets of a cluster's model registry.

#include <memory>
#include <string>
#include <utility>

#include "cmd/cluster/cluster_pipeline.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/catalog/catalog.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

// List, get and delete come ready-made from shared builders. Create and update start from
// newClusterLeaf instead, since their own flags must be defined on the leaf before a run that
// reads them can be set.
void attachDatasetCommands(cli::Command& g) {
  g.AddCommand(listCmd("List datasets", "Datasets", [](cli::Command& cmd, tarnwell::Client& c) {
    return catalog::NewDatasets(c).List(runContext(cmd), "");
  }));
  g.AddCommand(getCmd("get [dataset-id]", "Get a dataset", "Dataset",
                      [](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
                        return catalog::NewDatasets(c).Get(runContext(cmd), id, "");
                      }));

  auto create = newClusterLeaf(g, {.use = "create", .shortHelp = "Create a dataset"});
  auto& cf = create.cmd.Flags();
  auto name = cf.String("name", 0, "", "dataset name (required)").MarkRequired();
  auto version = cf.String("version", 0, "", "dataset version");
  auto sourceType = cf.String("source-type", 0, "", "source type (required)").MarkRequired();
  auto sourceURI = cf.String("source-uri", 0, "", "source URI (required)").MarkRequired();
  auto format = cf.String("format", 0, "", "dataset format");
  auto description = cf.String("description", 0, "", "dataset description");
  // The work is split in two callbacks: the first turns flags into a body without needing a
  // client, the second sends that body. The flag handles are copied by [=] because these locals
  // are gone by the time the command runs.
  create.cmd.run = createHandler(
      create.cluster, "Dataset",
      [=](const cli::Command& cmd) {
        api::DatasetCreateRequest req;
        // These three flags are marked required, so they are read directly with Get instead of
        // being tested for presence.
        req.Name = name.Get(cmd);
        req.SourceType = sourceType.Get(cmd);
        req.SourceUri = sourceURI.Get(cmd);
        // With only --name, --source-type and --source-uri given, Version, Format and Description
        // stay unset, so their empty defaults are not sent as values.
        req.Version = changed(cmd, version);
        req.Format = changed(cmd, format);
        req.Description = changed(cmd, description);
        return req;
      },
      [](cli::Command& cmd, tarnwell::Client& c, const api::DatasetCreateRequest& req) {
        return catalog::NewDatasets(c).Create(runContext(cmd), "", req);
      });

  auto update = newClusterLeaf(
      g, {.use = "update [dataset-id]", .shortHelp = "Update a dataset", .args = cli::ArgCheck::Exactly(1)});
  auto newDescription = update.cmd.Flags().String("description", 0, "", "new dataset description");
  // Update follows the same split as create, with the positional dataset id passed to the sending
  // callback after the body.
  update.cmd.run = updateHandler(
      update.cluster, "Dataset",
      [newDescription](const cli::Command& cmd) {
        api::DatasetUpdateRequest req;
        // The description is the one field this command can change. Without --description the
        // field stays unset, which differs from setting it to an empty text.
        req.Description = changed(cmd, newDescription);
        return req;
      },
      [](cli::Command& cmd, tarnwell::Client& c, const api::DatasetUpdateRequest& req, const std::string& id) {
        return catalog::NewDatasets(c).Update(runContext(cmd), id, req, "");
      });

  g.AddCommand(deleteCmd("delete [dataset-id]", "Delete a dataset", "Dataset",
                         [](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
                           // The id handed to this callback is the [dataset-id] argument of the
                           // command line.
                           return catalog::NewDatasets(c).Delete(runContext(cmd), id, "");
                         }));
}

}  // namespace zrk::cmd
