// cluster inference-endpoint list|get|create|delete.

#include "cmd/cluster/cluster_inferenceendpoint.hpp"

#include <cstdint>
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

// The source type picks which one of the three value flags matters; the others are ignored even
// when given. All are read with Get, so an omitted flag and an explicitly empty one are refused
// alike.
Expected<json::Value> inferenceModelSource(const cli::Command& cmd, const InferenceCreateFlags& flags) {
  const std::string& type = flags.modelSourceType.Get(cmd);
  const std::string& modelID = flags.modelID.Get(cmd);
  const std::string& storageURI = flags.storageURI.Get(cmd);
  const std::string& image = flags.image.Get(cmd);
  if (type == "s3") {
    if (storageURI.empty()) return Fail("--storage-uri is required for model source type s3");
    return json::Value{{"type", "s3"}, {"storage_uri", storageURI}};
  }
  if (type == "custom") {
    if (image.empty()) return Fail("--image is required for model source type custom");
    // The image sits one level deeper than the other sources' values, inside a container object.
    return json::Value{{"type", "custom"}, {"container", json::Value{{"image", image}}}};
  }
  // Both types share one shape and differ only in the type text, which is copied through. As
  // model_registry is the flag's default, a create with neither --model-source-type nor --model-id
  // ends in this error.
  if (type == "huggingface" || type == "model_registry") {
    if (modelID.empty()) return Failf("--model-id is required for model source type {}", gostr::Quote(type));
    return json::Value{{"type", type}, {"model_id", modelID}};
  }
  return Failf("unknown model source type {} (model_registry, huggingface, s3, custom)", gostr::Quote(type));
}

// The object stays untyped because both endpoint kinds start from the same fields; createOfKind
// later converts it to the request type of the kind. The source is taken by value so the caller
// can move it in.
json::Value inferenceRequestObject(const cli::Command& cmd, const InferenceCreateFlags& flags, json::Value source) {
  json::Value req = json::Value::object();
  req["name"] = flags.name.Get(cmd);
  req["model_source"] = std::move(source);

  // Sizing is gathered apart so that it can be dropped when empty. For example, --cpu 2
  // --gpu-count 1 gives {"cpu": "2", "gpus": {"num": 1}}: CPU stays text, while the GPU count is a
  // number nested under num.
  json::Value sizing = json::Value::object();
  if (auto v = changed(cmd, flags.cpu)) sizing["cpu"] = *v;
  if (auto v = changed(cmd, flags.memory)) sizing["memory"] = *v;
  if (auto v = changed(cmd, flags.gpuCount)) sizing["gpus"] = json::Value{{"num", std::int64_t{*v}}};
  if (!sizing.empty()) req["sizing"] = std::move(sizing);

  // Each pair links a flag to its JSON key, and only given flags are copied. Another text flag
  // needs just one more pair; a flag of a different type does not fit, because all elements of the
  // braced list must have the same type.
  for (const auto& [flag, key] :
       {std::pair{&flags.sizePreset, "size_preset"}, std::pair{&flags.configurationPreset, "configuration_preset"},
        std::pair{&flags.computePool, "compute_pool"}, std::pair{&flags.credentialsSecret, "credentials_secret"},
        std::pair{&flags.ns, "namespace"}})
    if (auto v = changed(cmd, *flag)) req[key] = *v;
  return req;
}

namespace {

// The typed request of the kind, sent; the kind is checked after the model
// source, so a bad source is reported first.
Expected<api::InferenceResponse> createOfKind(const cli::Command& cmd, const cli::StringFlag& framework,
                                              tarnwell::Client& client, const std::string& kind, json::Value object) {
  auto svc = inference::NewInferences(client);
  if (kind == "llm") {
    api::LLMInferenceCreateRequest req;
    // The conversion must succeed before anything is sent; its error ends the command with no
    // endpoint created.
    if (auto s = convertJSON(object, req); !s) return Fail(s.error());
    return svc.CreateLLM(runContext(cmd), {}, req);
  }
  if (kind == "predictive") {
    // Framework has to be added before the conversion below, which reads the finished object. The
    // llm branch leaves the flag unread.
    if (auto v = changed(cmd, framework)) object["framework"] = *v;
    api::PredictiveInferenceCreateRequest req;
    if (auto s = convertJSON(object, req); !s) return Fail(s.error());
    return svc.CreatePredictive(runContext(cmd), {}, req);
  }
  // Kinds are compared exactly, so LLM in capitals ends here, before either create call.
  return Failf("unknown endpoint kind {} (predictive, llm)", gostr::Quote(kind));
}

// The order of steps sets which error the user sees first: the client, then the model source, then
// the kind, then the conversion or the service's reply.
Status runEndpointCreate(cli::Command& cmd, const ClusterFlag& cluster, const InferenceCreateFlags& flags) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  const std::string& kind = flags.kind.Get(cmd);
  auto source = inferenceModelSource(cmd, flags);
  if (!source) return Fail(source.error());
  // The source is moved out only after its check above, and it must not be used again afterwards.
  auto created =
      createOfKind(cmd, flags.framework, *client, kind, inferenceRequestObject(cmd, flags, std::move(*source)));
  if (!created) return Fail(created.error());
  return Formatter(cmd).RenderCreate(*created, "Inference Endpoint", "");
}

}  // namespace

// The defaults of --kind and --model-source-type take effect when the flags are omitted, as both
// are read with Get. The optional sizing and reference flags go through changed, so their empty or
// zero defaults stay out of the request.
InferenceCreateFlags defineInferenceCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return InferenceCreateFlags{
      .name = f.String("name", 0, "", "endpoint name (required)").MarkRequired(),
      .kind = f.String("kind", 0, "predictive", "endpoint kind (predictive, llm)"),
      .modelSourceType = f.String("model-source-type", 0, "model_registry",
                                  "model source type (model_registry, huggingface, s3, custom)"),
      .modelID = f.String("model-id", 0, "", "model ID"),
      .storageURI = f.String("storage-uri", 0, "", "storage URI for s3 source type"),
      .image = f.String("image", 0, "", "container image for custom source type"),
      .sizePreset = f.String("size-preset", 0, "", "size preset"),
      .configurationPreset = f.String("configuration-preset", 0, "", "configuration preset"),
      .computePool = f.String("compute-pool", 0, "",
                              "compute pool reference: name, or <namespace>/<name> for a pool shared with your team"),
      .cpu = f.String("cpu", 0, "", "CPU request"),
      .memory = f.String("memory", 0, "", "memory request"),
      .gpuCount = f.Int("gpu-count", 0, 0, "GPU count"),
      .framework = f.String("framework", 0, "", "framework (predictive endpoints only)"),
      .credentialsSecret = f.String("credentials-secret", 0, "", "credentials secret name"),
      .ns = f.String("namespace", 0, "", "Kubernetes namespace (defaults to your team's)"),
  };
}

void attachInferenceEndpointCommands(cli::Command& group) {
  group.AddCommand(listCmd(
      "List inference endpoints", "Inference Endpoints", {"uid", "name", "namespace"},
      [](cli::Command& cmd, tarnwell::Client& c) { return inference::NewInferences(c).List(runContext(cmd), {}); }));
  // The uid passed to the callback is the command's single path argument, and delete below takes
  // its uid in the same way.
  group.AddCommand(
      withPathArgs({"uid"}, getCmd("get [uid]", "Get details of an inference endpoint by uid", "Inference Endpoint",
                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                     return inference::NewInferences(c).Get(runContext(cmd), uid, {});
                                   })));
  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create an inference endpoint"});
  // The flags are defined as the closure is built, and the closure owns its copies of the handles,
  // since it runs after this function has returned.
  create.cmd.run = [cluster = create.cluster, flags = defineInferenceCreateFlags(create.cmd)](
                       cli::Command& cmd, const cli::Args&) { return runEndpointCreate(cmd, cluster, flags); };
  group.AddCommand(
      withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete an inference endpoint by uid", "Inference Endpoint",
                                      [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                        return inference::NewInferences(c).Delete(runContext(cmd), uid, {});
                                      })));
}

}  // namespace zrk::cmd
