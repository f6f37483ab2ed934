#include "cmd/root.hpp"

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

Status rootPreRun(cli::Command& cmd, const cli::Args&) {
  preRunDone = true;
  const profile::Store store;
  store.EnsureDefault();

  auto ctx = std::make_shared<clicontext::CliContext>();
  // The global flag itself: a command's own --profile (nim create's NIM
  // profile) does not choose the configuration profile.
  const cli::Flag* profile = cmd.Root().PersistentFlags().Lookup("profile");
  ctx->Profile = profile ? profile->String() : "";
  if (ctx->Profile.empty()) ctx->Profile = store.GetActive();
  // The name becomes a directory of the token store: one that is not a
  // single safe path component is refused here, for every command alike.
  if (Status s = cache::CheckProfileName(ctx->Profile); !s) return s;
  ctx->Verbose = cmd.GetBool("verbose");
  ctx->JSONOutput = cmd.GetBool("json");
  ctx->Team = cmd.GetString("team");
  if (ctx->Verbose) log::SetLevel(log::Level::Debug);
  clicontext::Store(cmd, std::move(ctx));
  return {};
}

struct argCheck {
  std::vector<std::string> path;
  cli::ArgCheck check;
};

// Argument counts of the commands of this package; the parser checks them
// before the pre-run hook, so the usage follows a wrong count. Command files
// of other families set their own.
const std::vector<argCheck>& argChecks() {
  static const std::vector<argCheck> checks = {
      {{"profile", "use"}, cli::ArgCheck::Exactly(1)},
      {{"profile", "create"}, cli::ArgCheck::Exactly(1)},
      {{"profile", "delete"}, cli::ArgCheck::Exactly(1)},
      {{"profile", "get"}, cli::ArgCheck::AtMost(1)},
  };
  return checks;
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "zrk",
      .shortHelp = "zrk is the command-line interface of the Corvane platform",
      .persistentPreRun = rootPreRun,
  });
  cli::FlagSet& global = root->PersistentFlags();
  global.String("profile", 'p', "", "configuration profile to use");
  global.Bool("json", 'j', false, "output in JSON format");
  global.Bool("verbose", 'v', false, "enable verbose logging");
  global.String("team", 0, "", "team name or ID whose namespace cluster commands act in");

  AttachConfigCommands(*root);
  AttachProfileCommands(*root);
  AttachVersionCommands(*root);
  AttachAppCommands(*root);
  AttachAuthCommands(*root);
  AttachJobCommands(*root);
  AttachLicenseCommands(*root);
  AttachSupportTicketCommands(*root);
  AttachGetKubeconfigCommands(*root);
  AttachCloudCommands(*root);
  AttachTeamCommands(*root);
  AttachClusterCommands(*root);
  AttachTarnwellWebCommands(*root);
  AttachClusterInfraCommands(*root);
  AttachClusterServingCommands(*root);
  AttachClusterWorkspaceCommands(*root);
  AttachClusterIngressStorageCommands(*root);
  AttachClusterNemoCommands(*root);
  AttachClusterTrainingCommands(*root);
  AttachClusterPipelineCommands(*root);

  for (const auto& c : argChecks()) {
    if (cli::Command* found = root->Find(c.path)) found->args = c.check;
  }
  return root;
}

cli::Command& childGroup(cli::Command& parent, cli::CommandSpec spec) {
  const std::string use = spec.use;
  if (cli::Command* found = parent.Child(use)) return *found;
  return parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
}

cli::Command& RootCommand() {
  static std::unique_ptr<cli::Command> root = NewRootCommand();
  return *root;
}

Status Execute(cli::Command& root, const cli::Args& args, const Context& ctx) {
  preRunDone = false;
  cli::ExecuteResult res = cli::Execute(root, args, cli::ExecuteOptions{.ctx = ctx, .streams = {}});
  Status st = std::move(res.status);
  if (!st) {
    Error err = st.error();
    if (res.command && res.command->Ctx())
      err = cliError(*res.command->Ctx(), err, teamNamesFor(*res.command));
    // Help that could not be written fails without the hook, yet the command
    // line was sound: no usage after it.
    reportError(output::Stderr(), res.command, err, preRunDone || !res.beforePreRun);
    st = Fail(std::move(err));
  }
  // Tokens that a transport refreshed during the command, success or not.
  if (res.command) middleware::SaveRefreshedTokens(*res.command);
  return st;
}

Status Execute(const cli::Args& args, const Context& ctx) { return Execute(RootCommand(), args, ctx); }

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
