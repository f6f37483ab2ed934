// cluster secret list|get|create|delete: credentials kept in the cluster for
// workloads. The API never returns a stored value, so none is printed.

#include <string>

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/json/value.hpp"
#include "sdk/storage/storage.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/storage.hpp"

namespace zrk::cmd {

namespace {

namespace api = tarnwellapi;

constexpr const char* kNoun = "Secret";

// The loose body: the value is the token text for huggingface and an object
// of the given S3 flags only for s3 (the API judges completeness).
Expected<json::Value> secretFromFlags(const cli::Command& cmd) {
  const std::string& type = cmd.GetString("type");
  json::Value body = json::Value::object();
  body["name"] = cmd.GetString("name");
  body["type"] = type;
  if (type == "s3") {
    json::Value value = json::Value::object();
    for (auto [flag, key] :
         {std::pair{"access-key-id", "access_key_id"}, std::pair{"secret-access-key", "secret_access_key"},
          std::pair{"region", "region"}, std::pair{"endpoint-url", "endpoint_url"}})
      if (auto v = changedString(cmd, flag)) value[key] = *v;
    body["value"] = std::move(value);
  } else if (type == "huggingface") {
    body["value"] = cmd.GetString("value");
  } else {
    return Failf("unknown secret type {} (huggingface, s3)", gostr::Quote(type));
  }
  return body;
}

Status runSecretCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto body = secretFromFlags(cmd);
  if (!body) return Fail(body.error());
  api::SecretCreateRequest req;
  if (auto s = convertJSON(*body, req); !s) return Fail(s.error());
  auto made = storage::NewSecrets(*client).Create(runContext(cmd), "", req);
  if (!made) return Fail(made.error());
  return Formatter(cmd).RenderCreate(*made, kNoun, "");
}

}  // namespace

void attachSecretCommands(cli::Command& group) {
  auto& list = clusterLeaf(group, listCmd("List secrets", "Secrets", [](cli::Command& cmd, tarnwell::Client& c) {
                             storage::SecretFilter f;
                             f.Type = cmd.GetString("type");
                             return storage::NewSecrets(c).List(runContext(cmd), f);
                           }));
  list.Flags().String("type", 0, "", "filter by secret type (huggingface, s3)");

  clusterLeaf(group, withPathArgs({"name"}, getCmd("get [name]", "Get a secret", kNoun,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                     return storage::NewSecrets(c).Get(runContext(cmd), name, "");
                                                   })));

  auto& create = clusterLeaf(group, {.use = "create", .shortHelp = "Create a secret", .run = runSecretCreate});
  auto& cf = create.Flags();
  cf.String("name", 0, "", "secret name (required)").MarkRequired();
  cf.String("type", 0, "", "secret type: huggingface or s3 (required)").MarkRequired();
  cf.String("value", 0, "", "secret value (for huggingface type)");
  cf.String("access-key-id", 0, "", "AWS access key ID (for s3 type)");
  cf.String("secret-access-key", 0, "", "AWS secret access key (for s3 type)");
  cf.String("region", 0, "", "AWS region (for s3 type)");
  cf.String("endpoint-url", 0, "", "S3 endpoint URL (for s3 type)");

  clusterLeaf(group,
              withPathArgs({"name"}, deleteCmd("Delete a secret", kNoun,
                                               [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                 return storage::NewSecrets(c).Delete(runContext(cmd), name, "");
                                               })));
}

}  // namespace zrk::cmd
