#include "cmd/root.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "cmd/commands.hpp"
#include "cmd/errors.hpp"
#include "core/base/log.hpp"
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
  const profile::Store store;
  store.EnsureDefault();

  auto ctx = std::make_shared<clicontext::CliContext>();
  // The global flag itself, read on the root: a command's own --profile
  // (nim create's NIM profile) does not choose the configuration profile.
  ctx->Profile = global.profile.Get(cmd.Root());
  if (ctx->Profile.empty()) ctx->Profile = store.GetActive();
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

struct PathArgCheck {
  std::vector<std::string> path;
  cli::ArgCheck check;
};

// Argument counts of the commands of this package; the parser checks them
// before the pre-run hook, so the usage follows a wrong count. Command files
// of other families set their own.
const std::vector<PathArgCheck>& argChecks() {
  static const std::vector<PathArgCheck> checks = {
      {{"profile", "use"}, cli::ArgCheck::Exactly(1)},
      {{"profile", "create"}, cli::ArgCheck::Exactly(1)},
      {{"profile", "delete"}, cli::ArgCheck::Exactly(1)},
      {{"profile", "get"}, cli::ArgCheck::AtMost(1)},
  };
  return checks;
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

void setArgChecks(cli::Command& root) {
  for (const auto& c : argChecks()) {
    if (cli::Command* found = root.Find(c.path)) found->args = c.check;
  }
}

}  // namespace

const std::vector<CommandFamily>& commandFamilies() {
  // In attach order: the cluster families find the group AttachClusterCommands makes.
  static const std::vector<CommandFamily> families = {
      {AttachConfigCommands, {{"", "config", "Manage CLI configuration"}}},
      {AttachProfileCommands, {{"", "profile", "Manage configuration profiles"}}},
      {AttachVersionCommands, {{"", "version", "Show version and exit"}}},
      {AttachAppCommands, {{"", "app", "Manage applications"}}},
      {AttachAuthCommands,
       {{"", "login", "Authenticate against the Corvane platform"},
        {"", "logout", "Log out and clear saved credentials"},
        {"", "whoami", "Display information about the currently authenticated user"},
        {"", "token", "Print the current access token"}}},
      {AttachJobCommands, {{"", "job", "Manage jobs, scripts, submissions, and templates"}}},
      {AttachLicenseCommands,
       {{"", "license", "Manage license servers, features, products, configurations, bookings, and deployments"}}},
      {AttachSupportTicketCommands, {{"", "support-ticket", "Manage support tickets"}}},
      {AttachGetKubeconfigCommands, {{"", "get-kubeconfig", "Fetch the kubeconfig for a cluster namespace"}}},
      {AttachCloudCommands, {{"", "cloud", "Manage cloud providers and accounts"}}},
      {AttachTeamCommands, {{"", "team", "Manage teams"}}},
      {AttachClusterCommands, {{"", "cluster", "Manage Corvane compute clusters"}}},
      {AttachTarnwellWebCommands, {{"", "tarnwell-web", "Manage cluster deployments via tarnwell"}}},
      {AttachClusterInfraCommands,
       {{"", "network", "Manage cluster networks"},
        {"cluster", "compute-pool", "Manage compute pools"},
        {"cluster", "network", "Manage cluster networks"},
        {"cluster", "slurm", "Manage Slurm clusters on a cluster"},
        {"cluster", "secret", "Manage secrets"},
        {"cluster", "object-storage", "Manage object storage buckets"}}},
      {AttachClusterServingCommands,
       {{"cluster", "inference-endpoint", "Manage inference endpoints on a cluster"},
        {"cluster", "nim", "Manage NIM deployments on a cluster"},
        {"cluster", "dynamo", "Manage Dynamo deployments on a cluster"}}},
      {AttachClusterWorkspaceCommands,
       {{"cluster", "configuration-preset", "Manage configuration presets"},
        {"cluster", "size-preset", "Manage size presets"},
        {"cluster", "blueprint", "Manage blueprints"},
        {"cluster", "ngc-container", "Manage NGC containers"},
        {"cluster", "corvane-ingress-preset", "Manage Corvane ingress presets"},
        {"cluster", "workspace-kind", "Manage workspace kinds"},
        {"cluster", "kserve", "Manage KServe runtime"},
        {"cluster", "workspace-preset", "Manage workspace presets"},
        {"cluster", "trainjob", "Manage training jobs"},
        {"cluster", "federation", "Manage cluster federation"},
        {"cluster", "namespace", "Manage namespaces"},
        {"cluster", "workspace", "Manage workspaces on a cluster"}}},
      {AttachClusterIngressStorageCommands,
       {{"", "storage", "Manage cluster storage (PVCs and storage classes)"},
        {"cluster", "corvane-ingress", "Manage Corvane ingress resources on a cluster"},
        {"cluster", "user-service", "Manage user services on a cluster"},
        {"cluster", "service", "Manage cluster services"}}},
      {AttachClusterNemoCommands, {{"cluster", "nemo", "Manage NeMo resources on a cluster"}}},
      {AttachClusterTrainingCommands,
       {{"cluster", "trainjob", "Manage training jobs"},
        {"cluster", "nemo", "Manage NeMo resources on a cluster"},
        {"cluster", "kubeflow", "Manage Kubeflow on a cluster"},
        {"cluster", "ray", "Manage Ray jobs on a cluster"}}},
      {AttachClusterPipelineCommands,
       {{"cluster", "kfp", "Manage Kubeflow Pipelines"},
        {"cluster", "kueue", "Inspect Kueue queues and workloads"},
        {"cluster", "dataset", "Manage datasets"},
        {"cluster", "checkpoint", "Manage checkpoints"},
        {"cluster", "model-registry", "Manage model registry"}}},
  };
  return families;
}

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = newRoot();
  for (const auto& f : commandFamilies()) f.attach(*root);
  setArgChecks(*root);
  return root;
}

std::unique_ptr<cli::Command> NewRootCommandFor(const cli::Args& args) {
  auto root = newRoot();
  auto named = [&](const CommandFamily& f) {
    return std::any_of(f.commands.begin(), f.commands.end(), [&](const FamilyCommand& c) {
      return std::find(args.begin(), args.end(), c.name) != args.end();
    });
  };
  std::vector<const CommandFamily*> skipped;
  for (const auto& f : commandFamilies()) {
    if (named(f))
      f.attach(*root);
    else
      skipped.push_back(&f);
  }
  // A stand-in for each command not made: its name and short help are all
  // that the help and completion of its parent show. One that the command
  // line names is always made, so a stand-in never runs.
  cli::Command* cluster = root->Child("cluster");
  for (const CommandFamily* f : skipped) {
    for (const FamilyCommand& c : f->commands) {
      cli::Command* parent = c.parent.empty() ? root.get() : cluster;
      if (!parent || parent->Child(c.name)) continue;
      parent->AddCommand(std::make_unique<cli::Command>(
          cli::CommandSpec{.use = std::string(c.name), .shortHelp = std::string(c.shortHelp)}));
    }
  }
  setArgChecks(*root);
  return root;
}

cli::Command& childGroup(cli::Command& parent, cli::CommandSpec spec) {
  const std::string use = spec.use;
  if (cli::Command* found = parent.Child(use)) return *found;
  return parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
}

cli::Command& RootCommand() {
  // Never destroyed: taking the tree apart at exit would cost every run more
  // than building it, and frees nothing the process keeps.
  static cli::Command* const root = NewRootCommand().release();
  return *root;
}

Status Execute(cli::Command& root, const cli::Args& args, const Context& ctx) {
  preRunDone = false;
  cli::ExecuteResult res = cli::Execute(root, args, cli::ExecuteOptions{.ctx = ctx, .streams = {}});
  Status st = std::move(res.status);
  if (!st) {
    Error err = st.error();
    if (res.command && res.command->Ctx()) err = cliError(*res.command->Ctx(), err, teamNamesFor(*res.command));
    // Help that could not be written fails without the hook, yet the command
    // line was sound: no usage after it.
    reportError(output::Stderr(), res.command, err, preRunDone || !res.beforePreRun);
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

output::Formatter Formatter(const cli::Command& cmd) {
  const auto* ctx = clicontext::From(cmd);
  return output::Formatter{.JSON = ctx ? ctx->JSONOutput : false};
}

Context runContext(const cli::Command& cmd) { return cmd.Ctx().value_or(Context::Background()); }

Status writeOut(std::string_view text) {
  if (auto s = output::Stdout().Write(text); !s) return WrapFail("writing output", s.error());
  return {};
}

}  // namespace zrk::cmd
