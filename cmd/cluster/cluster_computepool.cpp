// cluster compute-pool list|get|create|update|delete and shared-teams
// add|remove: autoscaled node pools of one cluster.

#include <map>
#include <string>
#include <vector>

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/cluster/tarnwell_team.hpp"
#include "cmd/handler.hpp"
#include "sdk/compute/compute.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::cmd {

namespace {

namespace api = tarnwellapi;

constexpr const char* kNoun = "Compute Pool";

const std::vector<std::string>& poolColumns() {
  static const std::vector<std::string> cols = {"uid",          "name",          "namespace", "key",
                                                "shared_teams", "instance_type", "min_size",  "max_size"};
  return cols;
}

// The always-sent sizes with their current values; the rest only when given.
api::ComputePoolCreateRequest computePoolCreateFromFlags(const cli::Command& cmd) {
  api::ComputePoolCreateRequest req;
  req.Name = cmd.GetString("name");
  req.InstanceType = cmd.GetString("instance-type");
  req.MinSize = cmd.GetInt("min-size");
  req.MaxSize = cmd.GetInt("max-size");
  req.GpuCount = cmd.GetInt("gpu-count");
  req.IsGpu = changedBool(cmd, "gpu");
  req.IsControlPlane = changedBool(cmd, "control-plane");
  req.RootDiskSize = changedInt(cmd, "root-disk-size");
  if (const auto& shared = cmd.GetStringArray("shared-team"); !shared.empty()) req.SharedTeams = shared;
  return req;
}

api::ComputePoolUpdateRequest computePoolUpdateFromFlags(const cli::Command& cmd) {
  api::ComputePoolUpdateRequest req;
  req.GpuCount = changedInt(cmd, "gpu-count");
  req.GpuProductID = changedString(cmd, "gpu-product-id");
  std::map<std::string, std::string> labels;
  if (auto t = changedString(cmd, "gpu-type")) labels["kx.gpu.type"] = *t;
  if (auto v = changedInt(cmd, "gpu-vram-mb")) labels["kx.gpu.vram-mb"] = std::to_string(*v);
  if (!labels.empty()) req.Labels = std::move(labels);
  return req;
}

Expected<std::vector<api::ComputePoolResponse>> listPools(cli::Command& cmd, tarnwell::Client& client) {
  compute::ComputePoolListOptions o;
  o.Workload = cmd.GetString("workload");
  o.ScopedTeam = cmd.GetString("scoped-team");
  auto team = readTeam(cmd, client);
  if (!team) return Fail(team.error());
  o.Team = *team;
  return compute::NewComputePools(client).List(runContext(cmd), o);
}

Expected<api::ComputePoolResponse> getPool(cli::Command& cmd, tarnwell::Client& client, const std::string& uid) {
  auto team = readTeam(cmd, client);
  if (!team) return Fail(team.error());
  return compute::NewComputePools(client).Get(runContext(cmd), uid, *team);
}

Status runComputePoolCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  api::ComputePoolCreateRequest req = computePoolCreateFromFlags(cmd);
  compute::ComputePoolCreateOptions o;
  o.Workload = cmd.GetString("workload");
  const Context ctx = runContext(cmd);
  // Without --namespace the resolved --team decides; with neither, a
  // cluster pool.
  auto team = teamForNamespace(ctx, namespaceGetter(*client), client->Team, cmd.GetString("namespace"));
  if (!team) return Fail(team.error());
  o.Team = *team;
  auto pool = compute::NewComputePools(*client).Create(ctx, o, req);
  if (!pool) return Fail(pool.error());
  return Formatter(cmd).RenderCreate(*pool, kNoun, "");
}

Status runComputePoolDelete(cli::Command& cmd, const cli::Args& args) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto res = compute::NewComputePools(*client).Delete(runContext(cmd), args[0]);
  if (!res) return Fail(res.error());
  // The deletion runs on in the cluster; its deploy answer is the result.
  return Formatter(cmd).RenderUpdate(*res, kNoun, "Compute Pool deletion started");
}

enum class Sharing { Add, Remove };

Status runSharing(cli::Command& cmd, const cli::Args& args, Sharing op) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto pools = compute::NewComputePools(*client);
  const Context ctx = runContext(cmd);
  auto pool =
      op == Sharing::Add ? pools.AddSharedTeam(ctx, args[0], args[1]) : pools.RemoveSharedTeam(ctx, args[0], args[1]);
  if (!pool) return Fail(pool.error());
  return Formatter(cmd).RenderUpdate(*pool, kNoun, "");
}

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
  constexpr auto one = cli::ArgCheck::Exactly(1);
  constexpr auto two = cli::ArgCheck::Exactly(2);
  group.longHelp = kGroupLong;

  auto& list = clusterLeaf(group, listCmd("List compute pools", "Compute Pools", poolColumns(), listPools));
  list.longHelp = kListLong;
  list.Flags().String("workload", 0, "", "filter by workload type");
  list.Flags().String("scoped-team", 0, "", "only pools this team id owns or has shared with it");
  list.Flags().String("namespace", 0, "", "namespace whose usable pools to list (default: your team's)");

  auto& get =
      clusterLeaf(group, withPathArgs({"uid"}, getCmd("get [uid]", "Get a compute pool by uid", kNoun, getPool)));
  get.longHelp = kGetLong;
  get.Flags().String("namespace", 0, "", "namespace the pool must be usable from (default: your team's)");

  auto& create = clusterLeaf(
      group,
      {.use = "create", .shortHelp = "Create a compute pool", .longHelp = kCreateLong, .run = runComputePoolCreate});
  auto& cf = create.Flags();
  cf.String("name", 0, "", "compute pool name (required)").MarkRequired();
  cf.String("instance-type", 0, "", "instance type (required)").MarkRequired();
  cf.Int("min-size", 0, 0, "minimum pool size");
  cf.Int("max-size", 0, 1, "maximum pool size");
  cf.Bool("gpu", 0, false, "enable GPU instances");
  cf.Int("gpu-count", 0, 0, "number of GPUs per instance");
  cf.Bool("control-plane", 0, false, "mark as control plane pool (cluster pools only)");
  cf.Int("root-disk-size", 0, 0, "root disk size in GB");
  cf.String("workload", 0, "", "workload type");
  cf.String("namespace", 0, "", "owning team's namespace; omit for a cluster pool");
  cf.StringArray("shared-team", 0, {}, "team id to share a team pool with (repeatable)");

  auto& update = clusterLeaf(
      group,
      withPathArgs({"uid"}, updateCmd("update [uid]", "Update a compute pool by uid", kNoun, computePoolUpdateFromFlags,
                                      [](cli::Command& cmd, tarnwell::Client& c,
                                         const api::ComputePoolUpdateRequest& req, const std::string& uid) {
                                        return compute::NewComputePools(c).Update(runContext(cmd), uid, req);
                                      })));
  auto& uf = update.Flags();
  uf.Int("gpu-count", 0, 0, "number of GPUs per instance");
  uf.String("gpu-product-id", 0, "", "GPU product ID");
  uf.String("gpu-type", 0, "", "GPU type (e.g. nvidia-rtx-5090)");
  uf.Int("gpu-vram-mb", 0, 0, "GPU VRAM in MiB");

  clusterLeaf(group, {.use = "delete [uid]",
                      .shortHelp = "Delete a compute pool by uid",
                      .args = one,
                      .run = withPathArgs({"uid"}, runComputePoolDelete)});

  auto& shared = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "shared-teams",
      .shortHelp = "Manage the other teams a team pool is shared with",
  }));
  clusterLeaf(shared, {.use = "add [uid] [team-id]",
                       .shortHelp = "Share a team pool with another team",
                       .args = two,
                       .run = withPathArgs({"uid", "team-id"}, [](cli::Command& c, const cli::Args& a) {
                         return runSharing(c, a, Sharing::Add);
                       })});
  clusterLeaf(shared, {.use = "remove [uid] [team-id]",
                       .shortHelp = "Stop sharing a team pool with a team",
                       .args = two,
                       .run = withPathArgs({"uid", "team-id"}, [](cli::Command& c, const cli::Args& a) {
                         return runSharing(c, a, Sharing::Remove);
                       })});
}

}  // namespace zrk::cmd
