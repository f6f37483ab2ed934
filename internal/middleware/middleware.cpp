#include "internal/middleware/middleware.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "core/base/gostr.hpp"
#include "core/base/log.hpp"
#include "core/base/uuid.hpp"
#include "core/json/value.hpp"
#include "internal/cache/cache.hpp"
#include "internal/cache/refresh.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/profile/profile.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/config/config.hpp"
#include "sdk/team/team.hpp"

namespace zrk::middleware {

namespace {

constexpr double kRefreshAtFraction = 0.8;
constexpr std::chrono::seconds kDenialTTL{60};

Expected<clicontext::CliContext*> contextOf(const cli::Command& cmd) {
  auto* ctx = clicontext::From(cmd);
  if (!ctx) return Fail("CLI context not initialized");
  return ctx;
}

Context runContext(const cli::Command& cmd) { return cmd.Ctx().value_or(Context::Background()); }

// Writes the persona's tokens when they differ from what the files held,
// unless another invocation has stored a newer set since. Not cut short by
// Ctrl-C: a rotated refresh token must reach the disk.
void flushTokens(clicontext::CliContext& ctx) {
  if (!ctx.Persona || !ctx.SavedTokens || ctx.Persona->Tokens == *ctx.SavedTokens) return;
  const auth::TokenSet current = ctx.Persona->Tokens;
  auto saved =
      cache::SaveTokensIfUnchanged(Context::Background(), cache::TokenFiles(), ctx.Profile, *ctx.SavedTokens, current);
  if (!saved) {
    log::Debug("saving refreshed tokens failed", {{"profile", ctx.Profile}, {"error", saved.error()}});
    return;
  }
  ctx.SavedTokens = current;
}

}  // namespace

bool isTeamID(std::string_view team) { return Uuid::Parse(team).has_value(); }

Expected<std::string> resolveTeam(const Context& ctx, const std::string& team, const TeamLookup& lookup) {
  if (team.empty() || isTeamID(team)) return team;
  auto found = lookup(ctx, team);
  if (!found) return WrapFail("resolving team " + gostr::Quote(team), found.error());
  if (*found && found->value().is_object()) {
    auto id = found->value().find("id");
    if (id != found->value().end() && id->is_string() && !id->get_ref<const std::string&>().empty())
      return id->get<std::string>();
  }
  return Failf("team {} not found: run 'zrk team list' to see your teams", gostr::Quote(team));
}

Status AttachSettings(cli::Command& cmd) {
  auto ctx = contextOf(cmd);
  if (!ctx) return Fail(ctx.error());
  auto settings = profile::Store().LoadSettings((*ctx)->Profile);
  if (!settings) return WrapFail("loading settings for profile " + gostr::Quote((*ctx)->Profile), settings.error());
  // Stored before such URLs were refused where they are set: refused here
  // too, before it is sent anywhere or passed to a program.
  if (auto s = config::CheckCorvaneURL(settings->CorvaneURL); !s)
    return Failf("the corvane_url of profile {} is refused: {}; set it again with 'zrk config set --corvane-url'",
                 gostr::Quote((*ctx)->Profile), s.error().Text());
  (*ctx)->Settings = std::make_shared<config::Settings>(std::move(*settings));
  return {};
}

Status AttachPersona(cli::Command& cmd) {
  auto got = contextOf(cmd);
  if (!got) return Fail(got.error());
  clicontext::CliContext& ctx = **got;

  // An earlier run's persona may hold tokens a transport rotated since; they
  // go to disk before the files are read again.
  const Context rc = runContext(cmd);
  flushTokens(ctx);

  const cache::TokenFiles files;
  auto loaded = files.LoadTokens(ctx.Profile);
  if (!loaded) {
    // Only a missing token file means "signed out"; an invalid profile name
    // or an unreadable file is reported as it is.
    if (loaded.error().Has<cache::NotLoggedIn>())
      return Fail(Error::Typed("not logged in: run 'zrk login' first", NotSignedIn{}));
    return std::unexpected(loaded.error());
  }
  // Refreshed under the profile's lock and stored there, so that side-by-side
  // invocations send one grant between them. An empty access token passes
  // the token step and fails in the identity step.
  auto expired = [](const Error& e) {
    return Fail(Error::Typed("authentication expired: run 'zrk login' again: " + e.Text(), NotSignedIn{}, e));
  };
  auto tokens = cache::RefreshStoredTokens(rc, files, ctx.Profile, *loaded, ctx.Settings.get());
  // Neither an interruption (Ctrl-C during the wait for the lock or the
  // grant) nor a refresh held back for an unwritable directory has ended the
  // session.
  if (!tokens) {
    if (auto ended = rc.Err()) return Fail(Error::Wrap("sign-in check interrupted", *ended));
  }
  if (!tokens && tokens.error().Has<cache::TokensNotStorable>()) return Fail(tokens.error());
  // A provider that is down or hangs has not ended the session: signing in
  // again would not help.
  if (!tokens && auth::IsProviderUnavailable(tokens.error())) {
    if (tokens.error().Has<auth::GrantUnanswered>()) return Fail(tokens.error());
    return Fail(Error::Wrap("the identity provider could not be reached", tokens.error()));
  }
  if (!tokens) return expired(tokens.error());
  auto identity = auth::ValidateTokenAndExtractIdentity(tokens->AccessToken, tokens->RefreshToken, tokens->IDToken);
  if (!identity) return expired(identity.error());

  ctx.SavedTokens = *tokens;
  ctx.Persona = std::make_shared<auth::Persona>(
      auth::Persona{*tokens, *std::move(identity),
                    cache::ProfileRefresher(ctx.Profile, ctx.Settings ? *ctx.Settings : config::NewSettings())});

  ctx.ClusterTokenCache = client::NewClusterTokenCacheWithDisk(
      kRefreshAtFraction, std::chrono::duration_cast<std::chrono::milliseconds>(kDenialTTL),
      cache::NewClusterDiskCache(ctx.Profile));

  auto settings = ctx.Settings;
  auto lookup = [settings, persona = ctx.Persona](const Context& c, const std::string& name) {
    return team::NewSDK(settings ? *settings : config::Settings{}, persona).GetTeamByName(c, name);
  };
  auto teamID = resolveTeam(rc, ctx.Team, lookup);
  if (!teamID) return Fail(teamID.error());
  ctx.Team = std::move(*teamID);
  return {};
}

Status RequireAuth(cli::Command& cmd) {
  if (auto s = AttachSettings(cmd); !s) return s;
  return AttachPersona(cmd);
}

void SaveRefreshedTokens(cli::Command& cmd) {
  if (auto* ctx = clicontext::From(cmd)) flushTokens(*ctx);
}

}  // namespace zrk::middleware
