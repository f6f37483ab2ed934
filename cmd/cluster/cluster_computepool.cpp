// cluster compute-pool list|get|create|update|delete and shared-teams
// add|remove: autoscaled node pools of one cluster.

#include <map>
#include <string>
#include <vector>

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/compute/compute.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::cmd {

namespace {

namespace api = tarnwellapi;

constexpr const char* kNoun = "Compute Pool";

// The list is built on the first call and lives until the program ends, so returning a reference
// is fine.
const std::vector<std::string>& poolColumns() {
  static const std::vector<std::string> cols = {"uid",          "name",          "namespace", "key",
                                                "shared_teams", "instance_type", "min_size",  "max_size"};
  return cols;
}

// The flags of create.
struct PoolCreateFlags {
  // These members are handles to registered flags, not values. The values are read with Get(cmd)
  // or changed() when the command runs, which lets the struct be copied into the handler
  // beforehand.
  cli::StringFlag name;
  cli::StringFlag instanceType;
  cli::IntFlag minSize;
  cli::IntFlag maxSize;
  cli::BoolFlag gpu;
  cli::IntFlag gpuCount;
  cli::BoolFlag controlPlane;
  cli::IntFlag rootDiskSize;
  cli::StringFlag workload;
  cli::StringFlag ns;
  cli::StringArrayFlag sharedTeam;
};

// The flags of update.
struct PoolUpdateFlags {
  cli::IntFlag gpuCount;
  cli::StringFlag gpuProductID;
  cli::StringFlag gpuType;
  cli::IntFlag gpuVramMB;
};

// The always-sent sizes with their current values; the rest only when given.
api::ComputePoolCreateRequest computePoolCreateFromFlags(const cli::Command& cmd, const PoolCreateFlags& flags) {
  // The workload and ns flags are not read here: they are not part of the request body, and
  // runComputePoolCreate turns them into options of the call.
  api::ComputePoolCreateRequest req;
  req.Name = flags.name.Get(cmd);
  req.InstanceType = flags.instanceType.Get(cmd);
  // Without the flags, minimum, maximum and GPU count go out as 0, 1 and 0, the defaults given in
  // attachComputePoolCommands.
  req.MinSize = flags.minSize.Get(cmd);
  req.MaxSize = flags.maxSize.Get(cmd);
  req.GpuCount = flags.gpuCount.Get(cmd);
  // changed() keeps "not given" apart from "given as false": --gpu=false sends false, while
  // leaving the flag out leaves the member unset.
  req.IsGpu = changed(cmd, flags.gpu);
  req.IsControlPlane = changed(cmd, flags.controlPlane);
  req.RootDiskSize = changed(cmd, flags.rootDiskSize);
  if (const auto& shared = flags.sharedTeam.Get(cmd); !shared.empty()) req.SharedTeams = shared;
  return req;
}

api::ComputePoolUpdateRequest computePoolUpdateFromFlags(const cli::Command& cmd, const PoolUpdateFlags& flags) {
  api::ComputePoolUpdateRequest req;
  // An explicit --gpu-count 0 is sent as 0; testing the value instead of changed() would lose that
  // case.
  req.GpuCount = changed(cmd, flags.gpuCount);
  req.GpuProductID = changed(cmd, flags.gpuProductID);
  std::map<std::string, std::string> labels;
  // GPU type and memory have no members of their own in this request and travel as labels. Labels
  // are strings, so --gpu-vram-mb 24576 becomes "kx.gpu.vram-mb" with the value "24576".
  if (auto t = changed(cmd, flags.gpuType)) labels["kx.gpu.type"] = *t;
  if (auto v = changed(cmd, flags.gpuVramMB)) labels["kx.gpu.vram-mb"] = std::to_string(*v);
  // With neither label flag given, Labels stays unset, which is not the same as sending an empty
  // map.
  if (!labels.empty()) req.Labels = std::move(labels);
  return req;
}

tarnwell::Listing<api::ComputePoolResponse> listPools(cli::Command& cmd, tarnwell::Client& client,
                                                      const cli::StringFlag& workload,
                                                      const cli::StringFlag& scopedTeam, const cli::StringFlag& ns) {
  // Filters that were not given are passed on as empty strings, the default of both flags.
  compute::ComputePoolListOptions o;
  o.Workload = workload.Get(cmd);
  o.ScopedTeam = scopedTeam.Get(cmd);
  // The team is worked out from the namespace flag and the client. If that fails, the command ends
  // here instead of listing with a wrong or empty team.
  auto team = actingTeam(cmd, ns, client);
  if (!team) return Fail(team.error());
  o.Team = *team;
  return compute::NewComputePools(client).List(runContext(cmd), o);
}

Expected<api::ComputePoolResponse> getPool(cli::Command& cmd, tarnwell::Client& client, const std::string& uid,
                                           const cli::StringFlag& ns) {
  // The uid alone does not decide what is found: the team goes with the request, which is why
  // kGetLong tells users to pass --namespace or --team.
  auto team = actingTeam(cmd, ns, client);
  if (!team) return Fail(team.error());
  return compute::NewComputePools(client).Get(runContext(cmd), uid, *team);
}

Status runComputePoolCreate(cli::Command& cmd, const ClusterFlag& cluster, const PoolCreateFlags& flags) {
  // The client must exist before the team can be resolved, since both the namespace lookup and the
  // default team come from it.
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  api::ComputePoolCreateRequest req = computePoolCreateFromFlags(cmd, flags);
  compute::ComputePoolCreateOptions o;
  o.Workload = flags.workload.Get(cmd);
  // One context serves the namespace lookup and the creation, so both steps run under the same
  // one.
  const Context ctx = runContext(cmd);
  // Without --namespace the resolved --team decides; with neither, a
  // cluster pool.
  auto team = actingTeam(ctx, namespaceGetter(*client), client->Team, flags.ns.Get(cmd));
  if (!team) return Fail(team.error());
  o.Team = *team;
  auto pool = compute::NewComputePools(*client).Create(ctx, o, req);
  if (!pool) return Fail(pool.error());
  return Formatter(cmd).RenderCreate(*pool, kNoun, "");
}

Status runComputePoolDelete(cli::Command& cmd, const cli::Args& args, const ClusterFlag& cluster) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  // args[0] exists because the command is registered with exactly one argument. No team is sent
  // here, unlike in getPool.
  auto res = compute::NewComputePools(*client).Delete(runContext(cmd), args[0]);
  if (!res) return Fail(res.error());
  // The deletion runs on in the cluster; its deploy answer is the result.
  return Formatter(cmd).RenderUpdate(*res, kNoun, "Compute Pool deletion started");
}

// Selects the call in runSharing, so that the add and remove commands can share its client setup,
// error handling and output.
enum class Sharing { Add, Remove };

Status runSharing(cli::Command& cmd, const cli::Args& args, const ClusterFlag& cluster, Sharing op) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto pools = compute::NewComputePools(*client);
  const Context ctx = runContext(cmd);
  // args[0] is the pool's uid and args[1] the team's id, in the order of the use lines. The
  // commands are registered with exactly two arguments, so both indexes are valid.
  auto pool =
      op == Sharing::Add ? pools.AddSharedTeam(ctx, args[0], args[1]) : pools.RemoveSharedTeam(ctx, args[0], args[1]);
  if (!pool) return Fail(pool.error());
  return Formatter(cmd).RenderUpdate(*pool, kNoun, "");
}

// The long texts need no newline at the end: HelpString trims the end and puts a blank line before
// the usage part.
constexpr const char* kGroupLong =
    "Manage compute pools: autoscaled groups of nodes of one instance type.\n"
    "\n"
    "A team pool belongs to one team and lives in that team's namespace; it can\n"
    "be shared with other teams. A cluster pool belongs to the platform, has no\n"
    "namespace and runs no workloads.\n"
    "\n"
    "Creating, updating, deleting and sharing a pool needs the\n"
    "\"compute-pools:admin\" permission.\n"
    "\n"
    "Workloads name a pool by its reference: the bare name for a pool in the\n"
    "workload's own namespace, or \"<namespace>/<name>\" for a pool shared with\n"
    "its team. A pool's key is the kx.pool label its nodes carry, never what a\n"
    "workload sends.";

// This text describes how listPools picks its team through actingTeam, so a change to one needs a
// matching change to the other.
constexpr const char* kListLong =
    "List the compute pools a namespace can use: its own pools and those shared\n"
    "with its team.\n"
    "\n"
    "The namespace is your team's unless --namespace names another. An admin who\n"
    "passes neither --namespace nor --team sees every pool, cluster pools\n"
    "included.";

constexpr const char* kGetLong =
    "Get a compute pool by uid.\n"
    "\n"
    "A team pool is found only from its team's side: pass --namespace or the\n"
    "global --team. Without either, an admin sees cluster pools alone.";

// The name limits are told to the user but not tested in this command: computePoolCreateFromFlags
// passes the name on as typed.
constexpr const char* kCreateLong =
    "Create a compute pool.\n"
    "\n"
    "With --namespace (or the global --team) the pool is a team pool, owned by\n"
    "that team in its namespace; without either it is a cluster pool.\n"
    "--shared-team lets other teams use a team pool.\n"
    "\n"
    "A team pool's name is limited to 31 characters and a cluster pool's to 44.";

}  // namespace

void attachComputePoolCommands(cli::Command& group) {
  // The handlers index args without a size test of their own and depend on these counts.
  constexpr auto one = cli::ArgCheck::Exactly(1);
  constexpr auto two = cli::ArgCheck::Exactly(2);
  group.longHelp = kGroupLong;

  auto list = newClusterLeaf(group, {.use = "list", .shortHelp = "List compute pools", .longHelp = kListLong});
  auto& lf = list.cmd.Flags();
  // The flags are registered while the lambda's captures are initialised, that is, when the
  // command tree is built and not when the command runs. The order of registration does not show
  // in the help, because FlagLines sorts by name.
  list.cmd.run =
      listHandler(list.cluster, "Compute Pools", poolColumns(),
                  [workload = lf.String("workload", 0, "", "filter by workload type"),
                   scopedTeam = lf.String("scoped-team", 0, "", "only pools this team id owns or has shared with it"),
                   ns = lf.String("namespace", 0, "", "namespace whose usable pools to list (default: your team's)")](
                      cli::Command& cmd, tarnwell::Client& c) { return listPools(cmd, c, workload, scopedTeam, ns); });

  auto get = newClusterLeaf(
      group, {.use = "get [uid]", .shortHelp = "Get a compute pool by uid", .longHelp = kGetLong, .args = one});
  // Three layers work together: withPathArgs deals with the uid argument, getHandler supplies the
  // client and renders the answer, and the lambda does just the lookup.
  get.cmd.run = withPathArgs(
      {"uid"}, getHandler(get.cluster, kNoun,
                          [ns = get.cmd.Flags().String(
                               "namespace", 0, "", "namespace the pool must be usable from (default: your team's)")](
                              cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                            return getPool(cmd, c, uid, ns);
                          }));

  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a compute pool", .longHelp = kCreateLong});
  auto& cf = create.cmd.Flags();
  // Name and instance type are marked as required, so the request builder reads them without a
  // check. The defaults of the sizes matter, since those values are sent even when the flags are
  // left out.
  const PoolCreateFlags createFlags{
      .name = cf.String("name", 0, "", "compute pool name (required)").MarkRequired(),
      .instanceType = cf.String("instance-type", 0, "", "instance type (required)").MarkRequired(),
      .minSize = cf.Int("min-size", 0, 0, "minimum pool size"),
      .maxSize = cf.Int("max-size", 0, 1, "maximum pool size"),
      .gpu = cf.Bool("gpu", 0, false, "enable GPU instances"),
      .gpuCount = cf.Int("gpu-count", 0, 0, "number of GPUs per instance"),
      .controlPlane = cf.Bool("control-plane", 0, false, "mark as control plane pool (cluster pools only)"),
      .rootDiskSize = cf.Int("root-disk-size", 0, 0, "root disk size in GB"),
      .workload = cf.String("workload", 0, "", "workload type"),
      .ns = cf.String("namespace", 0, "", "owning team's namespace; omit for a cluster pool"),
      .sharedTeam = cf.StringArray("shared-team", 0, {}, "team id to share a team pool with (repeatable)"),
  };
  // The flag handles and the cluster flag are captured by copy; references to these locals would
  // dangle once this function returns.
  create.cmd.run = [cluster = create.cluster, createFlags](cli::Command& cmd, const cli::Args&) {
    return runComputePoolCreate(cmd, cluster, createFlags);
  };

  auto update =
      newClusterLeaf(group, {.use = "update [uid]", .shortHelp = "Update a compute pool by uid", .args = one});
  auto& uf = update.cmd.Flags();
  // The defaults here never reach the service, because computePoolUpdateFromFlags reads each of
  // these flags through changed().
  const PoolUpdateFlags updateFlags{
      .gpuCount = uf.Int("gpu-count", 0, 0, "number of GPUs per instance"),
      .gpuProductID = uf.String("gpu-product-id", 0, "", "GPU product ID"),
      .gpuType = uf.String("gpu-type", 0, "", "GPU type (e.g. nvidia-rtx-5090)"),
      .gpuVramMB = uf.Int("gpu-vram-mb", 0, 0, "GPU VRAM in MiB"),
  };
  // The first lambda turns flags into a request and the second sends it, so the request can be
  // built without a client.
  update.cmd.run = withPathArgs(
      {"uid"},
      updateHandler(
          update.cluster, kNoun,
          [updateFlags](const cli::Command& cmd) { return computePoolUpdateFromFlags(cmd, updateFlags); },
          [](cli::Command& cmd, tarnwell::Client& c, const api::ComputePoolUpdateRequest& req, const std::string& uid) {
            return compute::NewComputePools(c).Update(runContext(cmd), uid, req);
          }));

  clusterLeaf(group, {.use = "delete [uid]", .shortHelp = "Delete a compute pool by uid", .args = one},
              withPathArgs({"uid"}, ClusterHandler(runComputePoolDelete)));

  // AddCommand takes ownership of the new command and returns a reference to it, under which the
  // two leaves are then attached. The command gets no run handler here, as it serves to group
  // them.
  auto& shared = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "shared-teams",
      .shortHelp = "Manage the other teams a team pool is shared with",
  }));
  // The names given to withPathArgs follow the order of the arguments in the use text, and
  // runSharing relies on the same order.
  clusterLeaf(shared, {.use = "add [uid] [team-id]", .shortHelp = "Share a team pool with another team", .args = two},
              withPathArgs({"uid", "team-id"}, [](cli::Command& c, const cli::Args& a, const ClusterFlag& cluster) {
                return runSharing(c, a, cluster, Sharing::Add);
              }));
  clusterLeaf(shared,
              {.use = "remove [uid] [team-id]", .shortHelp = "Stop sharing a team pool with a team", .args = two},
              withPathArgs({"uid", "team-id"}, [](cli::Command& c, const cli::Args& a, const ClusterFlag& cluster) {
                return runSharing(c, a, cluster, Sharing::Remove);
              }));
}

}  // namespace zrk::cmd
