// config get|set|reset: the settings of the invocation's profile.

#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "cmd/handler.hpp"
#include "internal/cache/cache.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/output/value.hpp"
#include "internal/profile/profile.hpp"
#include "sdk/config/config.hpp"

namespace zrk::cmd {

namespace {

// The invocation's profile; a name that cannot stand as a directory of its
// own is refused before anything is written under it.
Expected<std::string> writableProfile(const cli::Command& cmd) {
  // Without an invocation context the store's active profile is used.
  const auto* ctx = clicontext::From(cmd);
  std::string name = ctx ? ctx->Profile : profile::Store().GetActive();
  if (auto s = cache::CheckProfileName(name); !s) return Fail(s.error());
  return name;
}

// Does the same lookup without the name check, which is enough for runConfigGet because it only
// reads.
std::string invocationProfile(const cli::Command& cmd) {
  const auto* ctx = clicontext::From(cmd);
  return ctx ? ctx->Profile : profile::Store().GetActive();
}

Status runConfigGet(cli::Command& cmd, const cli::Args&) {
  const std::string name = invocationProfile(cmd);
  auto s = profile::Store().LoadSettings(name);
  if (!s) return Fail(s.error());
  // The first entries are the stored settings; the auth, apis and tunnel URLs are worked out by
  // GetURLForProfile, so the user sees the addresses that result from them.
  output::Map m{
      {"profile", name},
      {"corvane_url", s->CorvaneURL},
      {"oidc_client_id", s->OIDCClientID},
      {"oidc_max_poll_time", s->OIDCMaxPollTime},
      {"auth_url", s->GetURLForProfile("auth")},
      {"apis_url", s->GetURLForProfile("apis")},
      {"tunnel_url", s->GetURLForProfile("tunnel")},
  };
  return Formatter(cmd).RenderGet(m, "Configuration");
}

Status runConfigSet(cli::Command& cmd, const cli::Args&) {
  auto name = writableProfile(cmd);
  if (!name) return Fail(name.error());
  // The URL is checked before UpdateSettings runs, so a refused value leaves the stored settings
  // as they were, including a client ID given in the same command.
  if (auto s = config::CheckCorvaneURL(cmd.GetString("corvane-url")); !s)
    return WrapFail("invalid --corvane-url", s.error());
  config::Settings saved;
  // The callback edits the settings it is handed, and only the flags with a value touch them: with
  // just --oidc-client-id given, CorvaneURL keeps its old value.
  auto st = profile::Store(runContext(cmd)).UpdateSettings(*name, [&](config::Settings& s) {
    // An empty value changes nothing.
    if (const auto& url = cmd.GetString("corvane-url"); !url.empty()) s.CorvaneURL = url;
    if (const auto& id = cmd.GetString("oidc-client-id"); !id.empty()) s.OIDCClientID = id;
    // Copied last, after both edits, so that the output below shows the resulting settings and not
    // merely the flags typed.
    saved = s;
  });
  if (!st) return st;
  output::Map m{{"profile", *name}, {"corvane_url", saved.CorvaneURL}, {"oidc_client_id", saved.OIDCClientID}};
  return Formatter(cmd).RenderUpdate(m, "Configuration", "Configuration updated");
}

Status runConfigReset(cli::Command& cmd, const cli::Args&) {
  auto name = writableProfile(cmd);
  if (!name) return Fail(name.error());
  // Replaces the whole settings with fresh defaults instead of editing them, so values that
  // "config set" has no flag for, such as the poll time, are reset too.
  if (auto st = profile::Store(runContext(cmd)).SaveSettings(*name, config::NewSettings()); !st) return st;
  return writeOut(fmt::format("Configuration reset to defaults for profile '{}'\n", *name));
}

}  // namespace

void AttachConfigCommands(cli::Command& group) {
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get",
      .shortHelp = "Show current configuration",
      .run = runConfigGet,
  }));
  // AddCommand returns the added command, which is kept here because flags have to be declared on
  // it; the other two take none.
  auto& set = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "set",
      .shortHelp = "Set configuration values",
      .run = runConfigSet,
  }));
  set.Flags().String("corvane-url", 0, "", "Corvane platform URL");
  set.Flags().String("oidc-client-id", 0, "", "OIDC client ID");
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "reset",
      .shortHelp = "Reset configuration to defaults",
      .run = runConfigReset,
  }));
}

}  // namespace zrk::cmd
