// cluster model-registry: the registered models of a cluster and their
// versions.

#include "cmd/cluster/cluster_modelregistry.hpp"

#include <memory>
#include <string>
#include <utility>

#include "cmd/cluster/cluster_pipeline.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "sdk/catalog/catalog.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

Expected<json::Value> modelCreateBody(const ModelCreateFlags& f) {
  json::Value source = json::Value::object();
  source["type"] = f.sourceType;
  if (f.sourceType == "s3") {
    if (f.storageURI.empty()) return Fail("--storage-uri is required for source type s3");
    source["uri"] = f.storageURI;
  } else if (f.sourceType == "url") {
    if (f.sourceURL.empty()) return Fail("--source-url is required for source type url");
    source["url"] = f.sourceURL;
  } else if (f.sourceType == "huggingface") {
    if (f.repoID.empty()) return Fail("--repo-id is required for source type huggingface");
    source["repo_id"] = f.repoID;
    if (f.revision) source["revision"] = *f.revision;
    if (f.tokenSecretName) source["token_secret_name"] = *f.tokenSecretName;
  } else {
    return Failf("unknown source type {} (huggingface, s3, url)", gostr::Quote(f.sourceType));
  }
  json::Value body = json::Value::object();
  body["name"] = f.name;
  body["version"] = f.version;
  body["source"] = std::move(source);
  body["options"] = json::Value{{"overwrite", f.overwrite}, {"async", !f.sync}};
  if (f.description) body["registry"] = json::Value{{"description", *f.description}};
  return body;
}

namespace {

Status runModelCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  ModelCreateFlags f{
      .name = cmd.GetString("name"),
      .version = cmd.GetString("version"),
      .sourceType = cmd.GetString("source-type"),
      .repoID = cmd.GetString("repo-id"),
      .storageURI = cmd.GetString("storage-uri"),
      .sourceURL = cmd.GetString("source-url"),
      .revision = changedString(cmd, "revision"),
      .tokenSecretName = changedString(cmd, "token-secret-name"),
      .description = changedString(cmd, "description"),
      .overwrite = cmd.GetBool("overwrite"),
      .sync = cmd.GetBool("sync"),
  };
  auto body = modelCreateBody(f);
  if (!body) return Fail(body.error());
  api::ModelCreateRequest req;
  if (auto s = convertJSON(*body, req); !s) return s;
  auto job = catalog::NewModels(*client).Create(runContext(cmd), "", req);
  if (!job) return Fail(job.error());
  return Formatter(cmd).RenderCreate(*job, "Model", "");
}

api::ModelUpdateRequest registryUpdateFromFlags(const cli::Command& cmd) {
  api::ModelUpdateRequest req;
  req.Description = changedString(cmd, "description");
  return req;
}

Status deleteModelVersion(cli::Command& cmd, tarnwell::Client& client, const std::string& id) {
  auto res = catalog::NewModels(client).DeleteVersion(runContext(cmd), id, "");
  if (!res) return Fail(res.error());
  // A service that answers but says it kept the version has not deleted it.
  if (!res->Deleted) return Failf("model version {} was not deleted", gostr::Quote(id));
  return {};
}

}  // namespace

void attachModelRegistryCommands(cli::Command& g) {
  auto& list = clusterLeaf(g, listCmd("List models", "Models", [](cli::Command& cmd, tarnwell::Client& c) {
                             return catalog::NewModels(c).List(runContext(cmd),
                                                               {.Team = "", .Name = cmd.GetString("name"), .Type = ""});
                           }));
  list.Flags().String("name", 0, "", "filter by model name");
  clusterLeaf(g, getCmd("get [model-id]", "Get a model", "Model",
                        [](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
                          return catalog::NewModels(c).Get(runContext(cmd), id, "");
                        }));
  auto& create = clusterLeaf(g, {.use = "create", .shortHelp = "Create a model", .run = runModelCreate});
  auto& cf = create.Flags();
  cf.String("name", 0, "", "model name (required)").MarkRequired();
  cf.String("version", 0, "", "model version (required)").MarkRequired();
  cf.String("source-type", 0, "", "source type: huggingface, s3, or url (required)").MarkRequired();
  cf.String("repo-id", 0, "", "HuggingFace repository ID (for huggingface source)");
  cf.String("storage-uri", 0, "", "S3 storage URI (for s3 source)");
  cf.String("source-url", 0, "", "source URL (for url source)");
  cf.String("revision", 0, "", "model revision");
  cf.String("description", 0, "", "model description");
  cf.Bool("overwrite", 0, false, "overwrite existing model");
  cf.Bool("sync", 0, false, "synchronous download");
  cf.String("token-secret-name", 0, "", "name of the token secret to use");
  auto& update = clusterLeaf(
      g, updateCmd("update [model-id]", "Update a model", "Model", registryUpdateFromFlags,
                   [](cli::Command& cmd, tarnwell::Client& c, const api::ModelUpdateRequest& req,
                      const std::string& id) { return catalog::NewModels(c).Update(runContext(cmd), id, req, ""); }));
  update.Flags().String("description", 0, "", "new model description");
  auto del = deleteCmd("Delete a model version", "Model Version", deleteModelVersion);
  del->use = "delete [model-version-id]";
  clusterLeaf(g, std::move(del));
}

}  // namespace zrk::cmd
