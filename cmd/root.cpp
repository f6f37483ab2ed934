#include "cmd/root.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/cluster_ingress_storage.hpp"
#include "cmd/cluster/cluster_nemo.hpp"
#include "cmd/cluster/cluster_pipeline.hpp"
#include "cmd/cluster/cluster_serving.hpp"
#include "cmd/cluster/cluster_training.hpp"
#include "cmd/cluster/cluster_workspace_families.hpp"
#include "cmd/commands.hpp"
#include "cmd/errors.hpp"
#include "cmd/handler.hpp"
#include "core/base/log.hpp"
#include "core/base/signals.hpp"
#include "core/json/json.hpp"
#include "internal/cache/cache.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "internal/output/sink.hpp"
#include "internal/profile/profile.hpp"

namespace zrk::cmd {

namespace {

// Set as the first step of the pre-run hook: from then on a failure is the
// command's own, not the command line's, and no usage follows it.
bool preRunDone = false;

// The flags of every command, which the pre-run hook reads.
struct GlobalFlags {
  cli::StringFlag profile;
  cli::BoolFlag json;
  cli::BoolFlag verbose;
  cli::StringFlag team;
};

Status rootPreRun(cli::Command& cmd, const GlobalFlags& global) {
  preRunDone = true;
  const profile::Store store(runContext(cmd));
  // Interrupted while it waited for the store: the command does not run.
  if (Status s = store.EnsureDefault(); !s) return s;

  auto ctx = std::make_shared<clicontext::CliContext>();
  // The global flag itself, read on the root: a command's own --profile
  // (nim create's NIM profile) does not choose the configuration profile.
  ctx->Profile = global.profile.Get(cmd.Root());
  if (ctx->Profile.empty()) {
    auto active = store.Active();
    if (!active) return std::unexpected(active.error());
    ctx->Profile = std::move(*active);
  }
  // The name becomes a directory of the token store: one that is not a
  // single safe path component is refused here, for every command alike.
  if (Status s = cache::CheckProfileName(ctx->Profile); !s) return s;
  ctx->Verbose = global.verbose.Get(cmd);
  ctx->JSONOutput = global.json.Get(cmd);
  ctx->Team = global.team.Get(cmd);
  if (ctx->Verbose) log::SetLevel(log::Level::Debug);
  clicontext::Store(cmd, std::move(ctx));
  return {};
}

std::unique_ptr<cli::Command> newRoot() {
  auto root = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "zrk",
      .shortHelp = "zrk is the command-line interface of the Corvane platform",
  });
  cli::FlagSet& flags = root->PersistentFlags();
  const GlobalFlags global{
      .profile = flags.String("profile", 'p', "", "configuration profile to use"),
      .json = flags.Bool("json", 'j', false, "output in JSON format"),
      .verbose = flags.Bool("verbose", 'v', false, "enable verbose logging"),
      .team = flags.String("team", 0, "", "team name or ID whose namespace cluster commands act in"),
  };
  root->persistentPreRun = [global](cli::Command& cmd, const cli::Args&) { return rootPreRun(cmd, global); };
  return root;
}

}  // namespace

const std::vector<CommandRow>& commandRows() {
  // The same text names both network groups.
  constexpr std::string_view networks = "Manage cluster networks";
  static const std::vector<CommandRow> rows = {
      {"", "config", "Manage CLI configuration", {AttachConfigCommands}},
      {"", "profile", "Manage configuration profiles", {AttachProfileCommands}},
      {"", "version", "Show version and exit", {AttachVersionCommands}},
      {"", "app", "Manage applications", {AttachAppCommands}},
      {"", "login", "Authenticate against the Corvane platform", {AttachLoginCommand}},
      {"", "logout", "Log out and clear saved credentials", {AttachLogoutCommand}},
      {"", "whoami", "Display information about the currently authenticated user", {AttachWhoamiCommand}},
      {"", "token", "Print the current access token", {AttachTokenCommand}},
      {"", "job", "Manage jobs, scripts, submissions, and templates", {AttachJobCommands}},
      {"",
       "license",
       "Manage license servers, features, products, configurations, bookings, and deployments",
       {AttachLicenseCommands}},
      {"", "support-ticket", "Manage support tickets", {AttachSupportTicketCommands}},
      {"", "get-kubeconfig", "Fetch the kubeconfig for a cluster namespace", {AttachGetKubeconfigCommands}},
      {"", "cloud", "Manage cloud providers and accounts", {AttachCloudCommands}},
      {"", "team", "Manage teams", {AttachTeamCommands}},
      {"", "cluster", "Manage Corvane compute clusters", {AttachClusterCommands}},
      {"", "tarnwell-web", "Manage cluster deployments via tarnwell", {AttachTarnwellWebCommands}},
      {"", "network", networks, {attachNetworkCommands}},
      {"",
       "storage",
       "Manage cluster storage (PVCs and storage classes)",
       {attachStorageCommands, attachStorageExposeCommands, attachStorageImportCommands}},

      // What runs inside a cluster.
      {"cluster", "compute-pool", "Manage compute pools", {attachComputePoolCommands}},
      {"cluster", "network", networks, {attachClusterNetworkCommands}},
      {"cluster", "slurm", "Manage Slurm clusters on a cluster", {attachSlurmCommands}},
      {"cluster", "secret", "Manage secrets", {attachSecretCommands}},
      {"cluster", "object-storage", "Manage object storage buckets", {attachObjectStorageCommands}},
      {"cluster", "inference-endpoint", "Manage inference endpoints on a cluster", {attachInferenceEndpointCommands}},
      {"cluster", "nim", "Manage NIM deployments on a cluster", {attachNimCommands, attachNimIntegrationCommands}},
      {"cluster", "dynamo", "Manage Dynamo deployments on a cluster", {attachDynamoCommands}},
      {"cluster", "configuration-preset", "Manage configuration presets", {attachConfigPresetCommands}},
      {"cluster", "size-preset", "Manage size presets", {attachSizePresetCommands}},
      {"cluster", "blueprint", "Manage blueprints", {attachBlueprintCommands}},
      {"cluster", "ngc-container", "Manage NGC containers", {attachNgcContainerCommands}},
      {"cluster", "corvane-ingress-preset", "Manage Corvane ingress presets", {attachIngressPresetCommands}},
      {"cluster", "workspace-kind", "Manage workspace kinds", {attachWorkspaceKindCommands}},
      {"cluster", "kserve", "Manage KServe runtime", {attachKserveCommands}},
      {"cluster", "workspace-preset", "Manage workspace presets", {attachWorkspacePresetCommands}},
      {"cluster", "trainjob", "Manage training jobs", {attachTrainJobCommands, attachTrainJobRuntimeCommand}},
      {"cluster", "federation", "Manage cluster federation", {attachFederationCommands}},
      {"cluster", "namespace", "Manage namespaces", {attachNamespaceCommands}},
      {"cluster", "workspace", "Manage workspaces on a cluster", {attachWorkspaceCommands}},
      {"cluster", "corvane-ingress", "Manage Corvane ingress resources on a cluster", {attachCorvaneIngressCommands}},
      {"cluster", "user-service", "Manage user services on a cluster", {attachUserServiceCommands}},
      {"cluster", "service", "Manage cluster services", {attachServiceCommands}},
      {"cluster", "nemo", "Manage NeMo resources on a cluster", {attachNemoCommands}},
      {"cluster", "kubeflow", "Manage Kubeflow on a cluster", {attachKubeflowCommands}},
      {"cluster", "ray", "Manage Ray jobs on a cluster", {attachRayCommands}},
      {"cluster", "kfp", "Manage Kubeflow Pipelines", {attachKfpCommands}},
      {"cluster", "kueue", "Inspect Kueue queues and workloads", {attachKueueCommands}},
      {"cluster", "dataset", "Manage datasets", {attachDatasetCommands}},
      {"cluster", "checkpoint", "Manage checkpoints", {attachCheckpointCommands}},
      {"cluster", "model-registry", "Manage model registry", {attachModelRegistryCommands}},
  };
  return rows;
}

namespace {

// The row's command, without what its attach steps add: alone it is the
// stand-in.
cli::Command& addRow(cli::Command& parent, const CommandRow& row) {
  return parent.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = std::string(row.name), .shortHelp = std::string(row.shortHelp)}));
}

cli::Command* parentOf(cli::Command& root, const CommandRow& row) {
  return row.parent.empty() ? &root : root.Child(row.parent);
}

void makeRow(cli::Command& parent, const CommandRow& row) {
  cli::Command& made = addRow(parent, row);
  for (AttachStep step : row.attach) step(made);
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = newRoot();
  for (const CommandRow& row : commandRows()) makeRow(*parentOf(*root, row), row);
  return root;
}

std::unique_ptr<cli::Command> NewRootCommandFor(const cli::Args& args) {
  auto root = newRoot();
  auto named = [&](std::string_view name) { return std::find(args.begin(), args.end(), name) != args.end(); };
  for (const CommandRow& row : commandRows()) {
    // A stand-in has no children: nothing below it is made.
    if (!row.parent.empty() && !named(row.parent)) continue;
    cli::Command& parent = *parentOf(*root, row);
    // A stand-in's name and short help are all that the help and completion
    // of its parent show. One that the command line names is always made,
    // so a stand-in never runs.
    if (named(row.name))
      makeRow(parent, row);
    else
      addRow(parent, row);
  }
  return root;
}

cli::Command& RootCommand() {
  // Never destroyed: taking the tree apart at exit would cost every run more
  // than building it, and frees nothing the process keeps.
  static cli::Command* const root = NewRootCommand().release();
  return *root;
}

Status Execute(cli::Command& root, const cli::Args& args, const Context& ctx) {
  // One budget for all that the command makes of the answers it decodes.
  json::DecodeScope decodes;
  preRunDone = false;
  cli::ExecuteResult res = cli::Execute(root, args, cli::ExecuteOptions{.ctx = ctx, .streams = {}});
  Status st = std::move(res.status);
  if (!st) {
    Error err = st.error();
    if (res.command && res.command->Ctx()) err = cliError(*res.command->Ctx(), err, teamNamesFor(*res.command));
    // Output whose reader has gone ends the run quietly, and so does an
    // error line that finds the reader of standard error gone; any other
    // failure to write it leaves nothing to report it on. Help that could
    // not be written fails without the hook, yet the command line was
    // sound: no usage after it.
    if (!err.Has<ReaderGone>()) {
      if (auto s = reportError(output::Stderr(), res.command, err, preRunDone || !res.beforePreRun);
          !s && s.error().Has<ReaderGone>())
        err = Error::Typed(err.Text(), ReaderGone{}, err);
    }
    st = Fail(std::move(err));
  }
  // Tokens that a transport refreshed during the command, success or not.
  if (res.command) middleware::SaveRefreshedTokens(*res.command);
  return st;
}

Status Execute(const cli::Args& args, const Context& ctx) {
  static cli::Command* const root = NewRootCommandFor(args).release();  // as RootCommand's
  return Execute(*root, args, ctx);
}

}  // namespace zrk::cmd
