// profile list|get|use|create|delete: the stored profiles and the active one.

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

// Lists, shows, selects, creates and deletes stored profiles, with profile::Store holding both the
// settings and the name of the active one. Reading handlers open the store without a context,
// while those that change it pass the run context. A name that is about to be written or removed
// goes through CheckProfileName before the store is touched. The profile in effect for a run comes
// from the command's context when there is one, and from the store's active name otherwise.
// AttachProfileCommands binds the handlers to their argument counts and flags, which the handlers
// rely on when they read args[0].
std::string invocationProfile(const cli::Command& cmd) {
  const auto* ctx = clicontext::From(cmd);
  return ctx ? ctx->Profile : profile::Store().GetActive();
}

Status runProfileList(cli::Command& cmd, const cli::Args&) {
  const profile::Store store;
  // Read once before the loop, so that the rows are all compared with the same active name.
  const std::string active = store.GetActive();
  auto names = store.List();
  if (!names) return Fail(names.error());
  std::vector<output::Map> rows;
  // The flag is a plain name comparison. With names dev and prod and prod active, the rows carry
  // false and true.
  for (const auto& n : *names) rows.push_back(output::Map{{"name", n}, {"active", n == active}});
  return Formatter(cmd).RenderList(rows, "Profiles", {"name", "active"});
}

Status runProfileGet(cli::Command& cmd, const cli::Args& args) {
  const profile::Store store;
  const std::string active = store.GetActive();
  // Without an argument the active profile is shown. args[0] is read only when args is not empty,
  // because the command accepts zero or one argument.
  const std::string name = args.empty() ? active : args[0];
  auto s = store.LoadSettings(name);
  if (!s) return Fail(s.error());
  output::Map m{{"name", name}, {"active", name == active}, {"corvane_url", s->CorvaneURL}};
  return Formatter(cmd).RenderGet(m, "Profile");
}

// The name is checked before SetActive, so a name that fails the check leaves the stored choice as
// it was.
Status runProfileUse(cli::Command& cmd, const cli::Args& args) {
  const std::string& name = args[0];
  if (auto s = cache::CheckProfileName(name); !s) return s;
  if (auto s = profile::Store(runContext(cmd)).SetActive(name); !s) return s;
  return writeOut(fmt::format("Active profile set to: {}\n", name));
}

// Name and URL are both checked before UpdateSettings, so a rejected value leaves no half-made
// profile behind.
Status runProfileCreate(cli::Command& cmd, const cli::Args& args) {
  const std::string& name = args[0];
  if (auto s = cache::CheckProfileName(name); !s) return s;
  if (auto s = config::CheckCorvaneURL(cmd.GetString("corvane-url")); !s)
    return WrapFail("invalid --corvane-url", s.error());
  const profile::Store store(runContext(cmd));
  // An existing profile is updated rather than refused.
  auto st = store.UpdateSettings(name, [&](config::Settings& s) {
    // Changed guards keep the stored value of a flag that was not typed. Running create on an
    // existing profile with just --client-id replaces OIDCClientID and leaves the URL and poll
    // time alone.
    if (cmd.Changed("corvane-url")) s.CorvaneURL = cmd.GetString("corvane-url");
    if (cmd.Changed("client-id")) s.OIDCClientID = cmd.GetString("client-id");
    if (cmd.Changed("max-poll-time")) s.OIDCMaxPollTime = cmd.GetInt("max-poll-time");
  });
  if (!st) return st;

  const bool activate = cmd.GetBool("activate");
  if (activate) {
    // Activation comes after the settings are stored, so the active name does not point at a
    // profile whose update failed.
    if (auto st = store.SetActive(name); !st) return st;
  }
  // The two names differ in meaning: "name" is the profile just written, "profile" the one this
  // run works under. Creating dev while working under prod gives name dev and profile prod.
  output::StringMap m{{"name", name}, {"profile", invocationProfile(cmd)}};
  if (activate) m["active"] = "yes";
  return Formatter(cmd).RenderCreate(m, "Profile", fmt::format("Profile '{}' created", name));
}

Status runProfileDelete(cli::Command& cmd, const cli::Args& args) {
  const std::string& name = args[0];
  // The default profile is refused before the store or the token directory is looked up.
  if (name == profile::kDefaultProfile) return Fail("cannot delete the default profile");
  if (auto s = cache::CheckProfileName(name); !s) return s;
  // The deleted profile's tokens go with it, or the profile stays: a later
  // profile of the same name must not find the old user signed in.
  auto tokens = cache::TokenFiles().profileDir(name);
  // A failure to resolve the token directory ends the command before Delete, so the profile stays.
  if (!tokens) return Fail(tokens.error());
  if (auto s = profile::Store(runContext(cmd)).Delete(name, *tokens); !s) return s;
  return Formatter(cmd).RenderDelete("Profile", fmt::format("Profile '{}' deleted", name));
}

}  // namespace

// The argument checks declared here are what make args[0] valid in use, create and delete.
void AttachProfileCommands(cli::Command& group) {
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List all profiles",
      .run = runProfileList,
  }));
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get [name]",
      .shortHelp = "Show profile settings",
      .args = cli::ArgCheck::AtMost(1),
      .run = runProfileGet,
  }));
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "use <name>",
      .shortHelp = "Set the active profile",
      .args = cli::ArgCheck::Exactly(1),
      .run = runProfileUse,
  }));
  // The returned reference is kept because the flags are declared on the command after it has been
  // added.
  auto& create = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "create <name>",
      .shortHelp = "Create a new profile",
      .args = cli::ArgCheck::Exactly(1),
      .run = runProfileCreate,
  }));
  create.Flags().String("corvane-url", 0, "", "Corvane platform URL");
  create.Flags().String("client-id", 0, "", "OIDC client ID");
  create.Flags().Int("max-poll-time", 0, 0, "max login poll time in seconds");
  create.Flags().Bool("activate", 0, false, "set as active profile after creation");
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "delete <name>",
      .shortHelp = "Delete a profile",
      .args = cli::ArgCheck::Exactly(1),
      .run = runProfileDelete,
  }));
}

}  // namespace zrk::cmd
