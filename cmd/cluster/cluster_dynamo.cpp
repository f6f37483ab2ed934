// cluster dynamo list|get|create|delete.

#include "cmd/cluster/cluster_dynamo.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "cli/convert.hpp"
#include "cmd/cluster/cluster_serving.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/inference/inference.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

// Two ways of reading flags are mixed on purpose: Get yields the default when a flag is omitted,
// while changed yields nothing. Which one a field uses decides whether its default reaches the
// service.
Expected<api::DynamoDeploymentCreateRequest> dynamoCreateFromFlags(const cli::Command& cmd,
                                                                   const DynamoCreateFlags& flags) {
  api::DynamoDeploymentCreateRequest req;
  req.Name = flags.name.Get(cmd);
  // Backend, search strategy and auto-apply have meaningful defaults, so a create with just --name
  // x still sends auto, rapid and false.
  req.Backend = api::DynamoDeploymentCreateRequestBackend(flags.backend.Get(cmd));
  req.SearchStrategy = api::DynamoDeploymentCreateRequestSearchStrategy(flags.searchStrategy.Get(cmd));
  req.AutoApply = flags.autoApply.Get(cmd);
  req.Model = changed(cmd, flags.model);
  req.Namespace = changed(cmd, flags.ns);
  req.ConfigurationPreset = changed(cmd, flags.configurationPreset);
  req.ComputePool = changed(cmd, flags.computePool);
  req.FrontendComputePool = changed(cmd, flags.frontendComputePool);
  if (auto mode = changed(cmd, flags.routerMode)) req.RouterMode = api::DynamoDeploymentCreateRequestRouterMode(*mode);

  auto ttft = changed(cmd, flags.ttft);
  auto itl = changed(cmd, flags.itl);
  // One target is enough to create the SLA object. With --ttft 200 alone, Ttft is 200 and Itl
  // stays unset; with neither flag the request has no Sla.
  if (ttft || itl) {
    api::DynamoSLA sla;
    sla.Itl = itl;
    sla.Ttft = ttft;
    req.Sla = std::move(sla);
  }

  // The hints are collected in a local first and attached at the end only if one of them was set,
  // so a create without workload flags carries no empty Workload.
  api::DynamoWorkloadHints workload;
  workload.Isl = changed(cmd, flags.isl);
  workload.Osl = changed(cmd, flags.osl);
  workload.Concurrency = changed(cmd, flags.concurrency);
  // isfinite is needed besides the range test because a comparison with NaN is false and would let
  // NaN through. fabs covers both signs: 1e39 and -1e39 are refused, as the largest float is about
  // 3.4e38, while 2.5 passes.
  if (auto rate = changed(cmd, flags.requestRate)) {
    // The rate is a 32-bit float on the wire; a value it cannot hold is
    // refused as the parser refuses a malformed number, named as the flag
    // shows its value.
    if (!std::isfinite(*rate) || std::fabs(*rate) > std::numeric_limits<float>::max())
      return Failf("invalid argument \"{}\" for \"--request-rate\" flag: {}", flags.requestRate.ValueText(cmd),
                   cli::convert::FloatRangeError(std::numeric_limits<float>::max()).Text());
    // The range check has to come first, since converting a double beyond float's range is
    // undefined behaviour. Values in range may still be rounded to the nearest float.
    workload.RequestRate = static_cast<float>(*rate);
  }
  // This tests whether each hint is present, not whether it is nonzero, so an explicit
  // --concurrency 0 is enough to send a Workload.
  if (workload.Isl || workload.Osl || workload.Concurrency || workload.RequestRate) req.Workload = std::move(workload);
  return req;
}

// The auto and rapid defaults and the false of --auto-apply are really sent. The empty and zero
// defaults of the other optional flags are not, because dynamoCreateFromFlags reads those through
// changed.
DynamoCreateFlags defineDynamoCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return DynamoCreateFlags{
      .name = f.String("name", 0, "", "deployment name (required)").MarkRequired(),
      .model = f.String("model", 0, "", "Hugging Face model id (required unless the configuration preset names one)"),
      .backend = f.String("backend", 0, "auto", "backend (auto, vllm, trtllm)"),
      .searchStrategy = f.String("search-strategy", 0, "rapid", "search strategy (rapid, thorough)"),
      .autoApply = f.Bool("auto-apply", 0, false, "auto-apply the deployment"),
      .ns = f.String("namespace", 0, "", "Kubernetes namespace"),
      .ttft = f.Int("ttft", 0, 0, "SLA time to first token (ms)"),
      .itl = f.Int("itl", 0, 0, "SLA inter-token latency (ms)"),
      .isl = f.Int("isl", 0, 0, "workload input sequence length"),
      .osl = f.Int("osl", 0, 0, "workload output sequence length"),
      .requestRate = f.Float64("request-rate", 0, 0, "workload request rate (requests/second)"),
      .concurrency = f.Int("concurrency", 0, 0, "workload concurrency"),
      .configurationPreset = f.String("configuration-preset", 0, "", "configuration preset"),
      .computePool = f.String(
          "compute-pool", 0, "",
          "dynamo-worker compute pool reference: name, or <namespace>/<name> for a pool shared with your team"),
      .frontendComputePool = f.String(
          "frontend-compute-pool", 0, "",
          "dynamo-frontend compute pool reference: name, or <namespace>/<name> for a pool shared with your team"),
      .routerMode = f.String("router-mode", 0, "", "router mode"),
  };
}

namespace {

// Each step returns its own error and stops the rest, so nothing is created if the client cannot
// be made or the request rate is refused. The client comes first, so its error hides a bad flag
// value.
Status runDynamoCreate(cli::Command& cmd, const ClusterFlag& cluster, const DynamoCreateFlags& flags) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto req = dynamoCreateFromFlags(cmd, flags);
  if (!req) return Fail(req.error());
  auto created = inference::NewDynamoDeployments(*client).Create(runContext(cmd), "", *req);
  if (!created) return Fail(created.error());
  return Formatter(cmd).RenderCreate(*created, "Dynamo Deployment", "");
}

}  // namespace

void attachDynamoCommands(cli::Command& group) {
  group.AddCommand(listCmd("List Dynamo deployments", "Dynamo Deployments", {"uid", "name"},
                           [](cli::Command& cmd, tarnwell::Client& c) {
                             return inference::NewDynamoDeployments(c).List(runContext(cmd), "");
                           }));
  // withPathArgs wraps the finished command from getCmd, and the wrapped command is what joins the
  // group. Delete below is built the same way.
  group.AddCommand(
      withPathArgs({"uid"}, getCmd("get [uid]", "Get details of a Dynamo deployment by uid", "Dynamo Deployment",
                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                     return inference::NewDynamoDeployments(c).Get(runContext(cmd), uid, "");
                                   })));
  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a Dynamo deployment"});
  // defineDynamoCreateFlags runs while this closure is being built, so the flags exist before
  // parsing. The closure keeps copies of the handles because create is a local of this function.
  create.cmd.run = [cluster = create.cluster, flags = defineDynamoCreateFlags(create.cmd)](
                       cli::Command& cmd, const cli::Args&) { return runDynamoCreate(cmd, cluster, flags); };
  group.AddCommand(
      withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a Dynamo deployment by uid", "Dynamo Deployment",
                                      [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                        return inference::NewDynamoDeployments(c).Delete(runContext(cmd), uid, "");
                                      })));
}

}  // namespace zrk::cmd
