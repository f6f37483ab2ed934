// cluster secret list|get|create|delete: credentials kept in the cluster for
// workloads. The API never returns a stored value, so none is printed.

#include <string>
#include <utility>
#include <vector>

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

// Defines the secret commands on top of storage::NewSecrets. Create takes the longest path:
// secretFlags registers the flags, secretFromFlags builds a loose JSON body whose shape depends on
// the type, convertJSON turns it into the typed request, and only then is it sent. A failure at
// any of these steps ends the command before the API call. List, get and delete pass their
// arguments straight on.
constexpr const char* kNoun = "Secret";

struct SecretFlags {
  cli::StringFlag name, type, value;
  // The S3 members, each with the key it fills in the value object.
  std::vector<std::pair<cli::StringFlag, const char*>> s3;
};

// Each S3 flag is paired with its JSON key, so secretFromFlags can loop over them; a further S3
// member needs only another pair here.
SecretFlags secretFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return {
      .name = f.String("name", 0, "", "secret name (required)").MarkRequired(),
      .type = f.String("type", 0, "", "secret type: huggingface or s3 (required)").MarkRequired(),
      .value = f.String("value", 0, "", "secret value (for huggingface type)"),
      .s3 = {{f.String("access-key-id", 0, "", "AWS access key ID (for s3 type)"), "access_key_id"},
             {f.String("secret-access-key", 0, "", "AWS secret access key (for s3 type)"), "secret_access_key"},
             {f.String("region", 0, "", "AWS region (for s3 type)"), "region"},
             {f.String("endpoint-url", 0, "", "S3 endpoint URL (for s3 type)"), "endpoint_url"}},
  };
}

// The loose body: the value is the token text for huggingface and an object
// of the given S3 flags only for s3 (the API judges completeness).
Expected<json::Value> secretFromFlags(const cli::Command& cmd, const SecretFlags& flags) {
  const std::string& type = flags.type.Get(cmd);
  json::Value body = json::Value::object();
  body["name"] = flags.name.Get(cmd);
  body["type"] = type;
  // The comparison is exact, so "S3" falls through to the error below. For s3, --region eu-west-1
  // alone gives the value {"region": "eu-west-1"}; with no S3 flag the value is an empty object,
  // still present in the body.
  if (type == "s3") {
    json::Value value = json::Value::object();
    for (const auto& [flag, key] : flags.s3)
      if (auto v = changed(cmd, flag)) value[key] = *v;
    body["value"] = std::move(value);
  } else if (type == "huggingface") {
    // Read with Get and not with changed, so the member is in the body even when --value was left
    // out.
    body["value"] = flags.value.Get(cmd);
  } else {
    return Failf("unknown secret type {} (huggingface, s3)", gostr::Quote(type));
  }
  return body;
}

}  // namespace

void attachSecretCommands(cli::Command& group) {
  auto list = newClusterLeaf(group, {.use = "list", .shortHelp = "List secrets"});
  // The type flag is registered inside the capture, which runs while the command is being set up,
  // so it is known before parsing. Its text goes into the filter without being checked here.
  list.cmd.run = listHandler(list.cluster, "Secrets", {},
                             [type = list.cmd.Flags().String("type", 0, "", "filter by secret type (huggingface, s3)")](
                                 cli::Command& cmd, tarnwell::Client& c) {
                               storage::SecretFilter f;
                               f.Type = type.Get(cmd);
                               return storage::NewSecrets(c).List(runContext(cmd), f);
                             });

  group.AddCommand(withPathArgs({"name"}, getCmd("get [name]", "Get a secret", kNoun,
                                                 [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                   return storage::NewSecrets(c).Get(runContext(cmd), name, "");
                                                 })));

  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a secret"});
  // The steps are written out because building this body can fail: an unknown type returns its
  // error here, before any request is made.
  create.cmd.run = [cluster = create.cluster, flags = secretFlags(create.cmd)](cli::Command& cmd,
                                                                               const cli::Args&) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    auto body = secretFromFlags(cmd, flags);
    if (!body) return Fail(body.error());
    api::SecretCreateRequest req;
    // The value member may be a text or an object, so the body starts as loose JSON and is fitted
    // to the request type here.
    if (auto s = convertJSON(*body, req); !s) return Fail(s.error());
    auto made = storage::NewSecrets(*client).Create(runContext(cmd), "", req);
    if (!made) return Fail(made.error());
    return Formatter(cmd).RenderCreate(*made, kNoun, "");
  };

  // The secret is addressed by its name, as in get.
  group.AddCommand(withPathArgs(
      {"name"},
      deleteCmd("Delete a secret", kNoun, [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
        return storage::NewSecrets(c).Delete(runContext(cmd), name, "");
      })));
}

}  // namespace zrk::cmd
