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

// Stops at the first bad value and returns its error, dropping the partitions already parsed, so a
// caller gets the full list or nothing. An empty input gives an empty list, not an error.
Expected<std::vector<api::SlurmPartitionRequest>> parsePartitionSpecs(const std::vector<std::string>& specs) {
  std::vector<api::SlurmPartitionRequest> out;
  out.reserve(specs.size());
  for (const auto& raw : specs) {
    const std::string_view spec = TrimSpace(raw);
    // Made afresh for each value, so fields set by one JSON object cannot carry over into the next
    // partition.
    api::SlurmPartitionRequest p;
    // Must be tested before the search for "=", since a JSON object may hold that character inside
    // a string and would then be cut in two as a name and a pool.
    if (spec.starts_with('{')) {
      if (auto s = decodeJSONInto("partition-specs", spec, p); !s) return Fail(s.error());
      out.push_back(std::move(p));
      continue;
    }
    const std::size_t eq = spec.find('=');
    // Both sides must be non-empty. For "cpu" there is no "=", for "=pool" eq is 0, and for "cpu="
    // eq is 3 and eq + 1 equals the size 4, so all three are refused. A blank value trims to
    // nothing and fails on the first test.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == spec.size())
      return Failf("invalid partition spec {}: want NAME=COMPUTE_POOL or a JSON object", gostr::Quote(spec));
    // Only the first "=" splits: "cpu=pool-a" has eq 3 and gives "cpu" and "pool-a", while "a=b=c"
    // gives the name "a" and the pool "b=c".
    p.Name = std::string(spec.substr(0, eq));
    p.ComputePool = std::string(spec.substr(eq + 1));
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

constexpr const char* kNoun = "Slurm Cluster";

// The switches that create and update share.
struct SwitchFlags {
  // These members are handles, not values. What the user typed is read through them from the
  // running command, so one set made at attach time can be copied freely into closures.
  cli::BoolFlag exposed;
  cli::BoolFlag tlsEnabled;
  cli::BoolFlag profiling;
  cli::BoolFlag bridge;
};

// Registers the four switches on fs as it builds the handles, so it is called once for each
// command's flag set and before parsing. Create and update each hold their own set, and a handle
// belongs with the command it was registered on.
SwitchFlags switchFlags(cli::FlagSet& fs) {
  return SwitchFlags{
      .exposed = fs.Bool("exposed", 0, false, "expose Slurm services externally"),
      .tlsEnabled = fs.Bool("tls-enabled", 0, false, "enable TLS"),
      .profiling = fs.Bool("profiling", 0, false, "enable profiling"),
      .bridge = fs.Bool("bridge", 0, false, "enable bridge mode"),
  };
}

// The flags of create.
struct SlurmCreateFlags {
  cli::StringFlag name;
  cli::StringFlag controlComputePool;
  cli::StringArrayFlag partitionSpecs;
  SwitchFlags switches;
  cli::StringFlag slurmctldLbIP;
  cli::StringFlag slurmdbdLbIP;
  cli::StringFlag slurmrestdLbIP;
  cli::StringFlag influxdbLbIP;
};

// Turns the flags into one request and sends it. Partitions are parsed before anything is sent, so
// a bad --partition-specs value starts no deployment.
Status runSlurmCreate(cli::Command& cmd, const ClusterFlag& cluster, const SlurmCreateFlags& flags) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  api::SlurmClusterCreateRequest req;
  req.Name = flags.name.Get(cmd);
  req.ControlNodeGroup = flags.controlComputePool.Get(cmd);
  auto partitions = parsePartitionSpecs(flags.partitionSpecs.Get(cmd));
  if (!partitions) return Fail(partitions.error());
  // Set even when no --partition-specs was given, in which case the list is empty.
  req.Partitions = std::move(*partitions);
  // The switches and addresses go through changed, which yields an optional. A flag left off the
  // command line leaves its field unset, so an explicit --exposed=false can be told apart from no
  // --exposed at all.
  req.Exposed = changed(cmd, flags.switches.exposed);
  req.TLSEnabled = changed(cmd, flags.switches.tlsEnabled);
  req.ProfilingEnabled = changed(cmd, flags.switches.profiling);
  req.BridgeEnabled = changed(cmd, flags.switches.bridge);
  req.SlurmctldLbIP = changed(cmd, flags.slurmctldLbIP);
  req.SlurmdbdLbIP = changed(cmd, flags.slurmdbdLbIP);
  req.SlurmrestdLbIP = changed(cmd, flags.slurmrestdLbIP);
  req.InfluxdbLbIP = changed(cmd, flags.influxdbLbIP);
  auto res = compute::NewSlurmClusters(*client).Create(runContext(cmd), "", req);
  if (!res) return Fail(res.error());
  return Formatter(cmd).RenderCreate(*res, kNoun, "Slurm cluster deployment started");
}

// Update covers the four switches only; name, control pool, partitions and load balancer addresses
// have no flag there. A switch that was not given stays unset in the request, instead of being
// sent as its default false.
api::SlurmClusterUpdateRequest slurmUpdateFromFlags(const cli::Command& cmd, const SwitchFlags& flags) {
  api::SlurmClusterUpdateRequest req;
  req.Exposed = changed(cmd, flags.exposed);
  req.TLSEnabled = changed(cmd, flags.tlsEnabled);
  req.ProfilingEnabled = changed(cmd, flags.profiling);
  req.BridgeEnabled = changed(cmd, flags.bridge);
  return req;
}

}  // namespace

void attachSlurmCommands(cli::Command& group) {
  group.AddCommand(listCmd("List Slurm clusters", "Slurm Clusters", [](cli::Command& cmd, tarnwell::Client& c) {
    return compute::NewSlurmClusters(c).List(runContext(cmd), "");
  }));
  group.AddCommand(withPathArgs({"name"}, getCmd("get [name]", "Get details of a Slurm cluster", kNoun,
                                                 [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                   return compute::NewSlurmClusters(c).Get(runContext(cmd), name);
                                                 })));

  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a Slurm cluster"});
  auto& cf = create.cmd.Flags();
  // The braced initialisers run in the order written, so the flags are registered in that order
  // too. The switches sit in the middle because switchFlags registers its four when its turn
  // comes.
  const SlurmCreateFlags createFlags{
      .name = cf.String("name", 0, "", "Slurm cluster name (required)").MarkRequired(),
      .controlComputePool =
          cf.String("control-compute-pool", 0, "",
                    "control plane compute pool, by bare name in the Slurm cluster's namespace (required)")
              .MarkRequired(),
      .partitionSpecs =
          cf.StringArray("partition-specs", 0, {},
                         "partition as NAME=COMPUTE_POOL (a bare pool name in the Slurm cluster's namespace) or a JSON "
                         "object (repeatable)"),
      .switches = switchFlags(cf),
      .slurmctldLbIP = cf.String("slurmctld-lb-ip", 0, "", "slurmctld load balancer IP"),
      .slurmdbdLbIP = cf.String("slurmdbd-lb-ip", 0, "", "slurmdbd load balancer IP"),
      .slurmrestdLbIP = cf.String("slurmrestd-lb-ip", 0, "", "slurmrestd load balancer IP"),
      .influxdbLbIP = cf.String("influxdb-lb-ip", 0, "", "InfluxDB load balancer IP"),
  };
  // Copies the handles, since createFlags and create are locals that end when this function
  // returns.
  create.cmd.run = [cluster = create.cluster, createFlags](cli::Command& cmd, const cli::Args&) {
    return runSlurmCreate(cmd, cluster, createFlags);
  };

  auto update = newClusterLeaf(
      group, {.use = "update [name]", .shortHelp = "Update a Slurm cluster", .args = cli::ArgCheck::Exactly(1)});
  // The update is split in two callbacks: the first builds the request from the flags alone, and
  // the second sends it with the client and the name from the path.
  update.cmd.run = withPathArgs({"name"}, updateHandler(
                                              update.cluster, kNoun,
                                              [switches = switchFlags(update.cmd.Flags())](const cli::Command& cmd) {
                                                return slurmUpdateFromFlags(cmd, switches);
                                              },
                                              [](cli::Command& cmd, tarnwell::Client& c,
                                                 const api::SlurmClusterUpdateRequest& req, const std::string& name) {
                                                return compute::NewSlurmClusters(c).Update(runContext(cmd), name, req);
                                              }));

  group.AddCommand(
      withPathArgs({"name"}, deleteCmd("Delete a Slurm cluster", kNoun,
                                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) -> Status {
                                         // Delete returns a result that holds a value on success,
                                         // while the callback must return a Status, so the value
                                         // is dropped here. The explicit return type is needed
                                         // because a bare {} gives the compiler nothing to deduce
                                         // from.
                                         auto res = compute::NewSlurmClusters(c).Delete(runContext(cmd), name);
                                         if (!res) return Fail(res.error());
                                         return {};
                                       })));
}

}  // namespace zrk::cmd
