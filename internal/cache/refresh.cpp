#include "internal/cache/refresh.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "core/base/log.hpp"

namespace zrk::cache {

namespace {

bool usable(const std::string& accessToken) { return !accessToken.empty() && !auth::IsTokenExpired(accessToken, 0); }

// The lock, or none when the lock file cannot be made; the end of ctx while
// waiting is an error.
Expected<std::optional<file::Lock>> tryLock(const Context& ctx, const TokenFiles& files, const std::string& profile) {
  auto lock = LockTokens(ctx, files, profile);
  if (lock) return std::optional<file::Lock>(std::move(*lock));
  if (auto ended = ctx.Err()) return Fail(*ended);
  log::Debug("token files not locked", {{"profile", profile}, {"error", lock.error()}});
  return std::optional<file::Lock>();
}

}  // namespace

Expected<std::filesystem::path> TokenLockPath(const TokenFiles& files, const std::string& profile) {
  auto dir = files.profileDir(profile);
  if (!dir) return std::unexpected(dir.error());
  return *dir / ".lock";
}

Expected<file::Lock> LockTokens(const Context& ctx, const TokenFiles& files, const std::string& profile) {
  auto path = TokenLockPath(files, profile);
  if (!path) return std::unexpected(path.error());
  if (Status s = file::MakeDirs(path->parent_path()); !s) return std::unexpected(s.error());
  return file::Lock::Acquire(*path, ctx);
}

Expected<auth::TokenSet> RefreshStoredTokens(const Context& ctx, const TokenFiles& files, const std::string& profile,
                                             const auth::TokenSet& current, const config::Settings* settings,
                                             RefreshWhen when) {
  const bool rejected = when == RefreshWhen::Rejected;
  // The records of the token check, which is not reached on these paths.
  if (!rejected && current.AccessToken.empty()) {
    log::Debug("no access token available");
    return current;
  }
  if (!rejected && usable(current.AccessToken)) {
    log::Debug("access token is still valid");
    return current;
  }

  auto lock = tryLock(ctx, files, profile);
  if (!lock) return std::unexpected(lock.error());

  // What another invocation stored while this one waited wins over a grant:
  // its refresh token may be the only one the provider still accepts.
  auth::TokenSet base = current;
  if (auto stored = files.LoadTokens(profile)) {
    if (usable(stored->AccessToken) && (!rejected || stored->AccessToken != current.AccessToken)) {
      log::Debug("using tokens refreshed by another invocation", {{"profile", profile}});
      return *stored;
    }
    if (!stored->AccessToken.empty()) base = *std::move(stored);
  }

  auto store = [&](const auth::TokenSet& fresh) {
    if (fresh == base) return;
    if (Status s = files.SaveTokens(profile, fresh); !s)
      log::Debug("saving refreshed tokens failed", {{"profile", profile}, {"error", s.error()}});
  };

  // An invocation killed after its grant and before the rename of its new
  // refresh token leaves that token in a temporary, and the stored one may
  // be spent already. The left one goes first: presenting a spent token may
  // make the provider revoke the newer one. Only a refusal moves on to the
  // next token; an outage is reported at once.
  if (auto left = files.UnsavedRefreshTokens(profile); left && settings) {
    for (const std::string& token : *left) {
      if (token == base.RefreshToken) continue;
      if (!rejected) log::Debug("access token is expired, attempting refresh");
      log::Debug("refreshing with a refresh token an interrupted invocation left", {{"profile", profile}});
      auth::TokenSet from = base;
      from.RefreshToken = token;
      auto fresh = auth::RefreshAccessToken(ctx, from, *settings);
      if (fresh) {
        store(*fresh);
        return fresh;
      }
      if (!fresh.error().Has<auth::GrantRefused>()) {
        if (rejected) return fresh;
        return Fail(auth::RefreshFailure(fresh.error()));
      }
    }
  } else if (!left) {
    log::Debug("reading left refresh tokens failed", {{"profile", profile}, {"error", left.error()}});
  }

  Expected<auth::TokenSet> fresh = base;
  if (rejected) {
    if (!settings) return Fail("token refresh requested without settings");
    fresh = auth::RefreshAccessToken(ctx, base, *settings);
  } else {
    fresh = auth::RefreshTokenIfNeeded(ctx, base, settings);
  }
  if (fresh) store(*fresh);
  return fresh;
}

auth::TokenRefresher ProfileRefresher(std::string profile, config::Settings settings) {
  return [profile = std::move(profile), settings = std::move(settings)](const Context& ctx,
                                                                        const auth::TokenSet& current) {
    return RefreshStoredTokens(ctx, TokenFiles(), profile, current, &settings, RefreshWhen::Rejected);
  };
}

Expected<bool> SaveTokensIfUnchanged(const Context& ctx, const TokenFiles& files, const std::string& profile,
                                     const auth::TokenSet& saved, const auth::TokenSet& tokens) {
  auto lock = tryLock(ctx, files, profile);
  if (!lock) return std::unexpected(lock.error());
  auto stored = files.LoadTokens(profile);
  if (stored && *stored == tokens) return true;
  if (stored && *stored != saved) {
    log::Debug("token files changed by another invocation, not overwritten", {{"profile", profile}});
    return false;
  }
  if (Status s = files.SaveTokens(profile, tokens); !s) return std::unexpected(s.error());
  return true;
}

Expected<std::shared_ptr<void>> ClusterDiskCache::LockCluster(const Context& ctx, const std::string& clientID) {
  auto dir = clusterDir(clientID);
  if (!dir) return std::unexpected(dir.error());
  if (Status s = file::MakeDirs(*dir); !s) return std::unexpected(s.error());
  auto lock = file::Lock::Acquire(*dir / ".lock", ctx);
  if (!lock) return std::unexpected(lock.error());
  return std::shared_ptr<void>(std::make_shared<file::Lock>(*std::move(lock)));
}

}  // namespace zrk::cache
