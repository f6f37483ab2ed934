// cluster slurm list|get|create|update|delete: Slurm clusters deployed
// inside one cluster. Changes start deployments and are not waited for.

#include "cmd/cluster/cluster_slurm.hpp"

#include <string_view>

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "sdk/compute/compute.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/common.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

Expected<std::vector<api::SlurmPartitionRequest>> parsePartitionSpecs(const std::vector<std::string>& specs) {
  std::vector<api::SlurmPartitionRequest> out;
  out.reserve(specs.size());
  for (const auto& raw : specs) {
    const std::string_view spec = TrimSpace(raw);
    api::SlurmPartitionRequest p;
    if (spec.starts_with('{')) {
      if (auto s = decodeJSONInto("partition-specs", spec, p); !s) return Fail(s.error());
      out.push_back(std::move(p));
      continue;
    }
    const std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == spec.size())
      return Failf("invalid partition spec {}: want NAME=COMPUTE_POOL or a JSON object", gostr::Quote(spec));
    p.Name = std::string(spec.substr(0, eq));
    p.ComputePool = std::string(spec.substr(eq + 1));
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

constexpr const char* kNoun = "Slurm Cluster";

Status runSlurmCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  api::SlurmClusterCreateRequest req;
  req.Name = cmd.GetString("name");
  req.ControlNodeGroup = cmd.GetString("control-compute-pool");
  auto partitions = parsePartitionSpecs(cmd.GetStringArray("partition-specs"));
  if (!partitions) return Fail(partitions.error());
  req.Partitions = std::move(*partitions);
  req.Exposed = changedBool(cmd, "exposed");
  req.TLSEnabled = changedBool(cmd, "tls-enabled");
  req.ProfilingEnabled = changedBool(cmd, "profiling");
  req.BridgeEnabled = changedBool(cmd, "bridge");
  req.SlurmctldLbIP = changedString(cmd, "slurmctld-lb-ip");
  req.SlurmdbdLbIP = changedString(cmd, "slurmdbd-lb-ip");
  req.SlurmrestdLbIP = changedString(cmd, "slurmrestd-lb-ip");
  req.InfluxdbLbIP = changedString(cmd, "influxdb-lb-ip");
  auto res = compute::NewSlurmClusters(*client).Create(runContext(cmd), "", req);
  if (!res) return Fail(res.error());
  return Formatter(cmd).RenderCreate(*res, kNoun, "Slurm cluster deployment started");
}

api::SlurmClusterUpdateRequest slurmUpdateFromFlags(const cli::Command& cmd) {
  api::SlurmClusterUpdateRequest req;
  req.Exposed = changedBool(cmd, "exposed");
  req.TLSEnabled = changedBool(cmd, "tls-enabled");
  req.ProfilingEnabled = changedBool(cmd, "profiling");
  req.BridgeEnabled = changedBool(cmd, "bridge");
  return req;
}

void switchFlags(cli::FlagSet& fs) {
  fs.Bool("exposed", 0, false, "expose Slurm services externally");
  fs.Bool("tls-enabled", 0, false, "enable TLS");
  fs.Bool("profiling", 0, false, "enable profiling");
  fs.Bool("bridge", 0, false, "enable bridge mode");
}

}  // namespace

void attachSlurmCommands(cli::Command& group) {
  clusterLeaf(group, listCmd("List Slurm clusters", "Slurm Clusters", [](cli::Command& cmd, tarnwell::Client& c) {
                return compute::NewSlurmClusters(c).List(runContext(cmd), "");
              }));
  clusterLeaf(group, withPathArgs({"name"}, getCmd("get [name]", "Get details of a Slurm cluster", kNoun,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                     return compute::NewSlurmClusters(c).Get(runContext(cmd), name);
                                                   })));

  auto& create = clusterLeaf(group, {.use = "create", .shortHelp = "Create a Slurm cluster", .run = runSlurmCreate});
  auto& cf = create.Flags();
  cf.String("name", 0, "", "Slurm cluster name (required)").MarkRequired();
  cf.String("control-compute-pool", 0, "",
            "control plane compute pool, by bare name in the Slurm cluster's namespace (required)")
      .MarkRequired();
  cf.StringArray("partition-specs", 0, {},
                 "partition as NAME=COMPUTE_POOL (a bare pool name in the Slurm cluster's namespace) or a JSON "
                 "object (repeatable)");
  switchFlags(cf);
  cf.String("slurmctld-lb-ip", 0, "", "slurmctld load balancer IP");
  cf.String("slurmdbd-lb-ip", 0, "", "slurmdbd load balancer IP");
  cf.String("slurmrestd-lb-ip", 0, "", "slurmrestd load balancer IP");
  cf.String("influxdb-lb-ip", 0, "", "InfluxDB load balancer IP");

  auto& update = clusterLeaf(
      group, withPathArgs({"name"}, updateCmd("update [name]", "Update a Slurm cluster", kNoun, slurmUpdateFromFlags,
                                              [](cli::Command& cmd, tarnwell::Client& c,
                                                 const api::SlurmClusterUpdateRequest& req, const std::string& name) {
                                                return compute::NewSlurmClusters(c).Update(runContext(cmd), name, req);
                                              })));
  switchFlags(update.Flags());

  clusterLeaf(
      group,
      withPathArgs({"name"}, deleteCmd("Delete a Slurm cluster", kNoun,
                                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) -> Status {
                                         auto res = compute::NewSlurmClusters(c).Delete(runContext(cmd), name);
                                         if (!res) return Fail(res.error());
                                         return {};
                                       })));
}

}  // namespace zrk::cmd
