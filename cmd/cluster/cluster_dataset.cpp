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

namespace {

namespace api = tarnwellapi;

api::DatasetCreateRequest datasetCreateFromFlags(const cli::Command& cmd) {
  api::DatasetCreateRequest req;
  req.Name = cmd.GetString("name");
  req.SourceType = cmd.GetString("source-type");
  req.SourceUri = cmd.GetString("source-uri");
  req.Version = changedString(cmd, "version");
  req.Format = changedString(cmd, "format");
  req.Description = changedString(cmd, "description");
  return req;
}

api::DatasetUpdateRequest datasetUpdateFromFlags(const cli::Command& cmd) {
  api::DatasetUpdateRequest req;
  req.Description = changedString(cmd, "description");
  return req;
}

}  // namespace

void attachDatasetCommands(cli::Command& g) {
  clusterLeaf(g, listCmd("List datasets", "Datasets", [](cli::Command& cmd, tarnwell::Client& c) {
                return catalog::NewDatasets(c).List(runContext(cmd), "");
              }));
  clusterLeaf(g, getCmd("get [dataset-id]", "Get a dataset", "Dataset",
                        [](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
                          return catalog::NewDatasets(c).Get(runContext(cmd), id, "");
                        }));
  auto& create =
      clusterLeaf(g, createCmd("Create a dataset", "Dataset", datasetCreateFromFlags,
                               [](cli::Command& cmd, tarnwell::Client& c, const api::DatasetCreateRequest& req) {
                                 return catalog::NewDatasets(c).Create(runContext(cmd), "", req);
                               }));
  auto& cf = create.Flags();
  cf.String("name", 0, "", "dataset name (required)").MarkRequired();
  cf.String("version", 0, "", "dataset version");
  cf.String("source-type", 0, "", "source type (required)").MarkRequired();
  cf.String("source-uri", 0, "", "source URI (required)").MarkRequired();
  cf.String("format", 0, "", "dataset format");
  cf.String("description", 0, "", "dataset description");
  auto& update = clusterLeaf(
      g, updateCmd("update [dataset-id]", "Update a dataset", "Dataset", datasetUpdateFromFlags,
                   [](cli::Command& cmd, tarnwell::Client& c, const api::DatasetUpdateRequest& req,
                      const std::string& id) { return catalog::NewDatasets(c).Update(runContext(cmd), id, req, ""); }));
  update.Flags().String("description", 0, "", "new dataset description");
  auto del =
      deleteCmd("Delete a dataset", "Dataset", [](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
        return catalog::NewDatasets(c).Delete(runContext(cmd), id, "");
      });
  del->use = "delete [dataset-id]";
  clusterLeaf(g, std::move(del));
}

}  // namespace zrk::cmd
