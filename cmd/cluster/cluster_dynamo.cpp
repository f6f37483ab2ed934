// cluster dynamo list|get|create|delete.

#include "cmd/cluster/cluster_dynamo.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "cmd/cluster/cluster_serving.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/inference/inference.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

Expected<api::DynamoDeploymentCreateRequest> dynamoCreateFromFlags(const cli::Command& cmd) {
  api::DynamoDeploymentCreateRequest req;
  req.Name = cmd.GetString("name");
  req.Backend = api::DynamoDeploymentCreateRequestBackend(cmd.GetString("backend"));
  req.SearchStrategy = api::DynamoDeploymentCreateRequestSearchStrategy(cmd.GetString("search-strategy"));
  req.AutoApply = cmd.GetBool("auto-apply");
  req.Model = changedString(cmd, "model");
  req.Namespace = changedString(cmd, "namespace");
  req.ConfigurationPreset = changedString(cmd, "configuration-preset");
  req.ComputePool = changedString(cmd, "compute-pool");
  req.FrontendComputePool = changedString(cmd, "frontend-compute-pool");
  if (auto mode = changedString(cmd, "router-mode"))
    req.RouterMode = api::DynamoDeploymentCreateRequestRouterMode(*mode);

  auto ttft = changedInt(cmd, "ttft");
  auto itl = changedInt(cmd, "itl");
  if (ttft || itl) {
    api::DynamoSLA sla;
    sla.Itl = itl;
    sla.Ttft = ttft;
    req.Sla = std::move(sla);
  }

  api::DynamoWorkloadHints workload;
  workload.Isl = changedInt(cmd, "isl");
  workload.Osl = changedInt(cmd, "osl");
  workload.Concurrency = changedInt(cmd, "concurrency");
  if (cmd.Changed("request-rate")) {
    // The rate is a 32-bit float on the wire; a value it cannot hold is
    // refused as the parser refuses a malformed number.
    const double rate = cmd.GetFloat64("request-rate");
    if (!std::isfinite(rate) || std::fabs(rate) > std::numeric_limits<float>::max())
      return Failf("invalid argument \"{}\" for \"--request-rate\" flag: value out of range",
                   cmd.LookupFlag("request-rate")->ValueText());
    workload.RequestRate = static_cast<float>(rate);
  }
  if (workload.Isl || workload.Osl || workload.Concurrency || workload.RequestRate) req.Workload = std::move(workload);
  return req;
}

void defineDynamoCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.String("name", 0, "", "deployment name (required)").MarkRequired();
  f.String("model", 0, "", "Hugging Face model id (required unless the configuration preset names one)");
  f.String("backend", 0, "auto", "backend (auto, vllm, trtllm)");
  f.String("search-strategy", 0, "rapid", "search strategy (rapid, thorough)");
  f.Bool("auto-apply", 0, false, "auto-apply the deployment");
  f.String("namespace", 0, "", "Kubernetes namespace");
  f.Int("ttft", 0, 0, "SLA time to first token (ms)");
  f.Int("itl", 0, 0, "SLA inter-token latency (ms)");
  f.Int("isl", 0, 0, "workload input sequence length");
  f.Int("osl", 0, 0, "workload output sequence length");
  f.Float64("request-rate", 0, 0, "workload request rate (requests/second)");
  f.Int("concurrency", 0, 0, "workload concurrency");
  f.String("configuration-preset", 0, "", "configuration preset");
  f.String("compute-pool", 0, "",
           "dynamo-worker compute pool reference: name, or <namespace>/<name> for a pool shared with your team");
  f.String("frontend-compute-pool", 0, "",
           "dynamo-frontend compute pool reference: name, or <namespace>/<name> for a pool shared with your team");
  f.String("router-mode", 0, "", "router mode");
}

namespace {

Status runDynamoCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto req = dynamoCreateFromFlags(cmd);
  if (!req) return Fail(req.error());
  auto created = inference::NewDynamoDeployments(*client).Create(runContext(cmd), "", *req);
  if (!created) return Fail(created.error());
  return Formatter(cmd).RenderCreate(*created, "Dynamo Deployment", "");
}

}  // namespace

void attachDynamoCommands(cli::Command& group) {
  clusterLeaf(group, listCmd("List Dynamo deployments", "Dynamo Deployments", {"uid", "name"},
                             [](cli::Command& cmd, tarnwell::Client& c) {
                               return inference::NewDynamoDeployments(c).List(runContext(cmd), "");
                             }));
  auto get = getCmd("get [uid]", "Get details of a Dynamo deployment by uid", "Dynamo Deployment",
                    [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                      return inference::NewDynamoDeployments(c).Get(runContext(cmd), uid, "");
                    });
  clusterLeaf(group, withPathArgs({"uid"}, std::move(get)));
  defineDynamoCreateFlags(
      clusterLeaf(group, {.use = "create", .shortHelp = "Create a Dynamo deployment", .run = runDynamoCreate}));
  auto del = deleteCmd("Delete a Dynamo deployment by uid", "Dynamo Deployment",
                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                         return inference::NewDynamoDeployments(c).Delete(runContext(cmd), uid, "");
                       });
  del->use = "delete [uid]";
  clusterLeaf(group, withPathArgs({"uid"}, std::move(del)));
}

}  // namespace zrk::cmd
