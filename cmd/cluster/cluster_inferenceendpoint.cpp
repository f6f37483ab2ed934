// cluster inference-endpoint list|get|create|delete.

#include "cmd/cluster/cluster_inferenceendpoint.hpp"

#include <memory>
#include <utility>

#include "cmd/cluster/cluster_serving.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/json/value.hpp"
#include "sdk/inference/inference.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

Expected<json::Value> inferenceModelSource(const cli::Command& cmd) {
  const std::string& type = cmd.GetString("model-source-type");
  const std::string& modelID = cmd.GetString("model-id");
  const std::string& storageURI = cmd.GetString("storage-uri");
  const std::string& image = cmd.GetString("image");
  if (type == "s3") {
    if (storageURI.empty()) return Fail("--storage-uri is required for model source type s3");
    return json::Value{{"type", "s3"}, {"storage_uri", storageURI}};
  }
  if (type == "custom") {
    if (image.empty()) return Fail("--image is required for model source type custom");
    return json::Value{{"type", "custom"}, {"container", json::Value{{"image", image}}}};
  }
  if (type == "huggingface" || type == "model_registry") {
    if (modelID.empty()) return Failf("--model-id is required for model source type {}", gostr::Quote(type));
    return json::Value{{"type", type}, {"model_id", modelID}};
  }
  return Failf("unknown model source type {} (model_registry, huggingface, s3, custom)", gostr::Quote(type));
}

json::Value inferenceRequestObject(const cli::Command& cmd, json::Value source) {
  json::Value req = json::Value::object();
  req["name"] = cmd.GetString("name");
  req["model_source"] = std::move(source);

  json::Value sizing = json::Value::object();
  if (auto v = changedString(cmd, "cpu")) sizing["cpu"] = *v;
  if (auto v = changedString(cmd, "memory")) sizing["memory"] = *v;
  if (auto v = changedInt(cmd, "gpu-count")) sizing["gpus"] = json::Value{{"num", *v}};
  if (!sizing.empty()) req["sizing"] = std::move(sizing);

  for (const auto& [flag, key] :
       {std::pair{"size-preset", "size_preset"}, std::pair{"configuration-preset", "configuration_preset"},
        std::pair{"compute-pool", "compute_pool"}, std::pair{"credentials-secret", "credentials_secret"},
        std::pair{"namespace", "namespace"}})
    if (auto v = changedString(cmd, flag)) req[key] = *v;
  return req;
}

namespace {

// The typed request of the kind, sent; the kind is checked after the model
// source, so a bad source is reported first.
Expected<api::InferenceResponse> createOfKind(const cli::Command& cmd, tarnwell::Client& client,
                                              const std::string& kind, json::Value object) {
  auto svc = inference::NewInferences(client);
  if (kind == "llm") {
    api::LLMInferenceCreateRequest req;
    if (auto s = convertJSON(object, req); !s) return Fail(s.error());
    return svc.CreateLLM(runContext(cmd), {}, req);
  }
  if (kind == "predictive") {
    if (auto v = changedString(cmd, "framework")) object["framework"] = *v;
    api::PredictiveInferenceCreateRequest req;
    if (auto s = convertJSON(object, req); !s) return Fail(s.error());
    return svc.CreatePredictive(runContext(cmd), {}, req);
  }
  return Failf("unknown endpoint kind {} (predictive, llm)", gostr::Quote(kind));
}

Status runEndpointCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  const std::string& kind = cmd.GetString("kind");
  auto source = inferenceModelSource(cmd);
  if (!source) return Fail(source.error());
  auto created = createOfKind(cmd, *client, kind, inferenceRequestObject(cmd, std::move(*source)));
  if (!created) return Fail(created.error());
  return Formatter(cmd).RenderCreate(*created, "Inference Endpoint", "");
}

}  // namespace

void defineInferenceCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.String("name", 0, "", "endpoint name (required)").MarkRequired();
  f.String("kind", 0, "predictive", "endpoint kind (predictive, llm)");
  f.String("model-source-type", 0, "model_registry", "model source type (model_registry, huggingface, s3, custom)");
  f.String("model-id", 0, "", "model ID");
  f.String("storage-uri", 0, "", "storage URI for s3 source type");
  f.String("image", 0, "", "container image for custom source type");
  f.String("size-preset", 0, "", "size preset");
  f.String("configuration-preset", 0, "", "configuration preset");
  f.String("compute-pool", 0, "",
           "compute pool reference: name, or <namespace>/<name> for a pool shared with your team");
  f.String("cpu", 0, "", "CPU request");
  f.String("memory", 0, "", "memory request");
  f.Int("gpu-count", 0, 0, "GPU count");
  f.String("framework", 0, "", "framework (predictive endpoints only)");
  f.String("credentials-secret", 0, "", "credentials secret name");
  f.String("namespace", 0, "", "Kubernetes namespace (defaults to your team's)");
}

void attachInferenceEndpointCommands(cli::Command& group) {
  clusterLeaf(group, listCmd("List inference endpoints", "Inference Endpoints", {"uid", "name", "namespace"},
                             [](cli::Command& cmd, tarnwell::Client& c) {
                               return inference::NewInferences(c).List(runContext(cmd), {});
                             }));
  auto get = getCmd("get [uid]", "Get details of an inference endpoint by uid", "Inference Endpoint",
                    [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                      return inference::NewInferences(c).Get(runContext(cmd), uid, {});
                    });
  clusterLeaf(group, withPathArgs({"uid"}, std::move(get)));
  auto& create =
      clusterLeaf(group, {.use = "create", .shortHelp = "Create an inference endpoint", .run = runEndpointCreate});
  defineInferenceCreateFlags(create);
  auto del = deleteCmd("Delete an inference endpoint by uid", "Inference Endpoint",
                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                         return inference::NewInferences(c).Delete(runContext(cmd), uid, {});
                       });
  del->use = "delete [uid]";
  clusterLeaf(group, withPathArgs({"uid"}, std::move(del)));
}

}  // namespace zrk::cmd
