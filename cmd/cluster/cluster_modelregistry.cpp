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

// Works on plain values and touches neither the command line nor the service. The source is built
// first because its type decides which location is needed, so a failure returns before any of the
// body exists.
Expected<json::Value> modelCreateBody(const ModelCreateFlags& f) {
  json::Value source = json::Value::object();
  source["type"] = f.sourceType;
  // Only the location belonging to the chosen type is read. With type "s3", a repo id, revision or
  // token secret name that was also given is left out of the body without an error. The comparison
  // is case-sensitive, so "S3" ends in the unknown type error.
  if (f.sourceType == "s3") {
    if (f.storageURI.empty()) return Fail("--storage-uri is required for source type s3");
    source["uri"] = f.storageURI;
  } else if (f.sourceType == "url") {
    if (f.sourceURL.empty()) return Fail("--source-url is required for source type url");
    source["url"] = f.sourceURL;
  } else if (f.sourceType == "huggingface") {
    if (f.repoID.empty()) return Fail("--repo-id is required for source type huggingface");
    source["repo_id"] = f.repoID;
    // Revision and token secret name are tested for presence, not for content: one given as an
    // empty string is still sent, while one not given adds no key.
    if (f.revision) source["revision"] = *f.revision;
    if (f.tokenSecretName) source["token_secret_name"] = *f.tokenSecretName;
  } else {
    return Failf("unknown source type {} (huggingface, s3, url)", gostr::Quote(f.sourceType));
  }
  json::Value body = json::Value::object();
  body["name"] = f.name;
  body["version"] = f.version;
  body["source"] = std::move(source);
  // The flag says sync but the body says async, hence the negation. With neither flag given, the
  // options are {"overwrite": false, "async": true}, so a registration is asynchronous unless
  // --sync is passed.
  body["options"] = json::Value{{"overwrite", f.overwrite}, {"async", !f.sync}};
  if (f.description) body["registry"] = json::Value{{"description", *f.description}};
  return body;
}

namespace {

// The flags of create, as declared.
struct ModelCreateHandles {
  // The declared handles, as opposed to ModelCreateFlags, which holds the values. runModelCreate
  // turns the one into the other once the command line has been parsed.
  cli::StringFlag name, version, sourceType, repoID, storageURI, sourceURL, revision, tokenSecretName, description;
  cli::BoolFlag overwrite, sync;
};

// Only name, version and source type are marked required. Which location flag is needed depends on
// the source type, so modelCreateBody checks that instead.
ModelCreateHandles declareModelCreateFlags(cli::FlagSet& cf) {
  return {
      .name = cf.String("name", 0, "", "model name (required)").MarkRequired(),
      .version = cf.String("version", 0, "", "model version (required)").MarkRequired(),
      .sourceType = cf.String("source-type", 0, "", "source type: huggingface, s3, or url (required)").MarkRequired(),
      .repoID = cf.String("repo-id", 0, "", "HuggingFace repository ID (for huggingface source)"),
      .storageURI = cf.String("storage-uri", 0, "", "S3 storage URI (for s3 source)"),
      .sourceURL = cf.String("source-url", 0, "", "source URL (for url source)"),
      .revision = cf.String("revision", 0, "", "model revision"),
      .tokenSecretName = cf.String("token-secret-name", 0, "", "name of the token secret to use"),
      .description = cf.String("description", 0, "", "model description"),
      .overwrite = cf.Bool("overwrite", 0, false, "overwrite existing model"),
      .sync = cf.Bool("sync", 0, false, "synchronous download"),
  };
}

// Goes from flag handles to plain values, then to a JSON body, then to the typed request. The
// client is made first, so a failure there is reported before any mistake in the flags.
Status runModelCreate(cli::Command& cmd, const ClusterFlag& cluster, const ModelCreateHandles& h) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  // Locations are read with Get, which gives "" when the flag is absent, and modelCreateBody
  // treats "" as missing. The three optional texts use changed() so that an absent flag stays out
  // of the body.
  ModelCreateFlags f{
      .name = h.name.Get(cmd),
      .version = h.version.Get(cmd),
      .sourceType = h.sourceType.Get(cmd),
      .repoID = h.repoID.Get(cmd),
      .storageURI = h.storageURI.Get(cmd),
      .sourceURL = h.sourceURL.Get(cmd),
      .revision = changed(cmd, h.revision),
      .tokenSecretName = changed(cmd, h.tokenSecretName),
      .description = changed(cmd, h.description),
      .overwrite = h.overwrite.Get(cmd),
      .sync = h.sync.Get(cmd),
  };
  auto body = modelCreateBody(f);
  if (!body) return Fail(body.error());
  api::ModelCreateRequest req;
  // The body's keys have to match what ModelCreateRequest reads from JSON, so a key renamed in
  // modelCreateBody must be renamed in the request type too.
  if (auto s = convertJSON(*body, req); !s) return s;
  // What comes back is a job, not the finished model, and it is the job that gets rendered.
  auto job = catalog::NewModels(*client).Create(runContext(cmd), "", req);
  if (!job) return Fail(job.error());
  return Formatter(cmd).RenderCreate(*job, "Model", "");
}

// The id names one version of a model. The request can fail in two ways: the call itself returns
// an error, or it succeeds with Deleted false. Both end as an error.
Status deleteModelVersion(cli::Command& cmd, tarnwell::Client& client, const std::string& id) {
  auto res = catalog::NewModels(client).DeleteVersion(runContext(cmd), id, "");
  if (!res) return Fail(res.error());
  // A service that answers but says it kept the version has not deleted it.
  if (!res->Deleted) return Failf("model version {} was not deleted", gostr::Quote(id));
  return {};
}

}  // namespace

void attachModelRegistryCommands(cli::Command& g) {
  auto list = newClusterLeaf(g, {.use = "list", .shortHelp = "List models"});
  auto name = list.cmd.Flags().String("name", 0, "", "filter by model name");
  // Only the name can be filtered from the command line; team and type are passed as empty
  // strings.
  list.cmd.run = listHandler(list.cluster, "Models", {}, [name](cli::Command& cmd, tarnwell::Client& c) {
    return catalog::NewModels(c).List(runContext(cmd), {.Team = "", .Name = name.Get(cmd), .Type = ""});
  });
  g.AddCommand(getCmd("get [model-id]", "Get a model", "Model",
                      [](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
                        return catalog::NewModels(c).Get(runContext(cmd), id, "");
                      }));

  auto create = newClusterLeaf(g, {.use = "create", .shortHelp = "Create a model"});
  // The create flags are registered while this capture is evaluated, during setup, and the handles
  // are then kept in the handler by value.
  create.cmd.run = [cluster = create.cluster, flags = declareModelCreateFlags(create.cmd.Flags())](
                       cli::Command& cmd, const cli::Args&) { return runModelCreate(cmd, cluster, flags); };

  auto update =
      newClusterLeaf(g, {.use = "update [model-id]", .shortHelp = "Update a model", .args = cli::ArgCheck::Exactly(1)});
  auto description = update.cmd.Flags().String("description", 0, "", "new model description");
  // updateHandler takes two steps: the first lambda builds the request from the flags and the
  // second sends it with the model id. Without --description the member stays unset, which differs
  // from sending an empty text.
  update.cmd.run = updateHandler(
      update.cluster, "Model",
      [description](const cli::Command& cmd) {
        api::ModelUpdateRequest req;
        req.Description = changed(cmd, description);
        return req;
      },
      [](cli::Command& cmd, tarnwell::Client& c, const api::ModelUpdateRequest& req, const std::string& id) {
        return catalog::NewModels(c).Update(runContext(cmd), id, req, "");
      });

  // Delete takes a model version id, whereas get and update above take a model id.
  g.AddCommand(deleteCmd("delete [model-version-id]", "Delete a model version", "Model Version", deleteModelVersion));
}

}  // namespace zrk::cmd
