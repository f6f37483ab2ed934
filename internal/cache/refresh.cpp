#include "internal/cache/refresh.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/signals.hpp"
#include "internal/output/sink.hpp"

namespace zrk::cache {

namespace {

bool usable(const std::string& accessToken) { return !accessToken.empty() && !auth::IsTokenExpired(accessToken, 0); }

// Not expired yet, whatever the refresh margin says.
bool unexpired(const std::string& accessToken) { return !accessToken.empty() && !auth::IsTokenExpired(accessToken, 1); }

constexpr std::chrono::milliseconds kShortestGrant{2000};

// What a waiter for the token files says their holder does: a refresh, or
// a sign-in storing its set.
constexpr std::string_view kHolderDoes = "is talking to the identity provider";

// Why no grant may be sent, or no sign-in begun: once a grant is sent, the
// stored refresh token may be spent, and new tokens that cannot be written
// would end the session.
Error notStorable(std::string_view what, const TokenFiles& files, const std::string& profile, const Error& cause) {
  auto dir = files.profileDir(profile);
  return Error::Typed(fmt::format("{}: token directory {} cannot take new tokens: {}", what,
                                  dir ? dir->string() : profile, cause.Text()),
                      TokensNotStorable{}, cause);
}

// ---- waiting for another invocation's grant --------------------------------
//
// An invocation waits for the lock, and for its own grant, one grant deadline
// in all, on its own monotonic clock: commands queued behind a grant that
// gets no answer end together with it, and nothing is kept between
// invocations that another host, another clock or a stale file could turn
// against a later one.

constexpr std::string_view kSavingNotice = "Saving the sign-in before stopping (waiting for the identity provider)...";
// Left by earlier versions; read by none.
constexpr const char* kOldUnansweredNote = "refresh.unanswered";

// Less than this left of the deadline once the lock is held: no grant is
// sent, as one cut this short could lose an answer on its way.
std::chrono::milliseconds shortestGrant() { return std::min(auth::GrantDeadline() / 4, kShortestGrant); }

std::string seconds(Context::Clock::duration d) {
  return fmt::format("{:g}", std::chrono::round<std::chrono::milliseconds>(d).count() / 1000.0);
}

// The lock was not had within the deadline: the holder is still at its grant
// (or stopped).
Error lockWaitError() {
  return Error::Typed(
      fmt::format("another invocation's token refresh did not end within {} seconds", seconds(auth::GrantDeadline())),
      auth::GrantUnanswered{});
}

// The lock came too late for a grant of this invocation's own, and the holder
// stored nothing new.
Error noNewTokensError(Context::Clock::duration waited) {
  return Error::Typed(
      fmt::format("another invocation's token refresh brought no new tokens in {} seconds; not trying again",
                  std::chrono::round<std::chrono::seconds>(waited).count()),
      auth::GrantUnanswered{});
}

void removeOldNote(const std::filesystem::path& dir) {
  // Unlinked, never opened: whatever stands there (a FIFO too) cannot block.
  if (Status s = file::RemoveFile(dir / kOldUnansweredNote); !s && !file::IsNotExist(s.error()))
    log::Debug("leftover note not removed", {{"error", s.error()}});
}

}  // namespace

namespace {

Expected<std::filesystem::path> madeTokenDir(const TokenFiles& files, const std::string& profile) {
  auto dir = files.profileDir(profile);
  if (!dir) return std::unexpected(dir.error());
  if (Status s = file::MakeDirs(*dir); !s) return Fail(file::WithOwnerHint(s.error(), *dir));
  return dir;
}

}  // namespace

Expected<file::Lock> LockTokens(const Context& ctx, const TokenFiles& files, const std::string& profile,
                                std::string_view holderDoes) {
  auto dir = madeTokenDir(files, profile);
  if (!dir) return std::unexpected(dir.error());
  return file::Lock::Acquire(*dir, ctx, holderDoes);
}

Expected<std::optional<file::Lock>> TryLockTokens(const TokenFiles& files, const std::string& profile) {
  auto dir = madeTokenDir(files, profile);
  if (!dir) return std::unexpected(dir.error());
  return file::Lock::TryAcquire(*dir);
}

Expected<PendingTokenSave> PrepareSignIn(const Context& ctx, const TokenFiles& files, const std::string& profile) {
  constexpr std::string_view kWhat = "not signing in";
  // Bounded as a refresh's wait is: the holder may be stopped.
  const Context waitCtx = ctx.WithTimeout(auth::GrantDeadline());
  auto lock = LockTokens(waitCtx, files, profile, kHolderDoes);
  if (!lock) {
    if (auto ended = ctx.Err()) return Fail(*ended);
    if (waitCtx.Err()) return Fail(Error::Wrap(std::string(kWhat), lockWaitError()));
    return Fail(notStorable(kWhat, files, profile, lock.error()));
  }
  auto stored = files.LoadTokens(profile);
  auto ready = files.PrepareSave(profile, stored ? *stored : auth::TokenSet{});
  if (!ready) return Fail(notStorable(kWhat, files, profile, ready.error()));
  return ready;
}

Status SaveSignIn(const Context& ctx, const TokenFiles& files, const std::string& profile, PendingTokenSave& save,
                  const auth::TokenSet& tokens) {
  auto lock = LockTokens(ctx, files, profile, kHolderDoes);
  if (!lock) return std::unexpected(lock.error());
  // A cluster token of the session this one replaces must not serve it.
  // One that stays (another user's directory, one made meanwhile) is no
  // reason to drop a sign-in the user approved: it cannot be read, or it is
  // refused when written, since it was minted with a replaced access token.
  if (Status s = files.ClearClusterTokens(profile); !s)
    log::Debug("cluster tokens not removed", {{"profile", profile}, {"error", s.error()}});
  return save.Commit(tokens);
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

  // What is stored now, to tell a set another invocation stores while this
  // one waits from one that was there before: compared, never clocks.
  auto before = files.LoadTokens(profile);

  // Without the lock the refresh is not sent: a directory that cannot be
  // locked is not trusted to take the new set either. The wait and this
  // invocation's own grant share one grant deadline.
  const auto budget = auth::GrantDeadline();
  const auto waitStart = Context::Clock::now();
  const Context waitCtx = ctx.WithTimeout(budget);
  Context::Clock::duration waited{};
  auto lock = [&]() -> Expected<file::Lock> {
    auto free = TryLockTokens(files, profile);
    if (!free) return std::unexpected(free.error());
    if (*free) return std::move(**free);
    auto got = LockTokens(waitCtx, files, profile, kHolderDoes);
    waited = Context::Clock::now() - waitStart;
    return got;
  }();
  if (!lock) {
    if (auto ended = ctx.Err()) return Fail(*ended);
    if (waitCtx.Err()) {
      log::Debug("access token is expired, attempting refresh");
      Error e = lockWaitError();
      return Fail(rejected ? e : auth::RefreshFailure(e));
    }
    log::Debug("token files not locked", {{"profile", profile}, {"error", lock.error()}});
  }

  // What another invocation stored while this one waited wins over a grant:
  // its refresh token may be the only one the provider still accepts. A set
  // stored meanwhile serves while it has not expired, whatever the refresh
  // margin says: those queued behind one grant send none of their own.
  // Files gone since they were read are a sign-out by another invocation:
  // a grant would sign the profile in again.
  auth::TokenSet base = current;
  auto stored = files.LoadTokens(profile);
  if (stored) {
    const bool storedMeanwhile = *stored != current || (before && *before != *stored);
    const bool serves = usable(stored->AccessToken) || (storedMeanwhile && unexpired(stored->AccessToken));
    if (serves && (!rejected || stored->AccessToken != current.AccessToken)) {
      log::Debug("using tokens refreshed by another invocation", {{"profile", profile}});
      return *stored;
    }
    if (!stored->AccessToken.empty()) base = *std::move(stored);
  } else if (stored.error().Has<NotLoggedIn>()) {
    return std::unexpected(stored.error());
  }

  // What is left of the deadline for a grant of this invocation's own.
  const auto grantDeadline = std::min<std::chrono::milliseconds>(
      budget, std::chrono::duration_cast<std::chrono::milliseconds>(budget - waited));

  // An invocation killed after its grant and before the rename of its new
  // refresh token leaves that token in a temporary, and the stored one may
  // be spent already. The left one goes first: presenting a spent token may
  // make the provider revoke the newer one.
  std::vector<std::string> left;
  if (auto found = files.UnsavedRefreshTokens(profile)) {
    for (std::string& token : *found)
      if (token != base.RefreshToken) left.push_back(std::move(token));
  } else {
    log::Debug("reading left refresh tokens failed", {{"profile", profile}, {"error", found.error()}});
  }

  // The new set's files are made ready before any grant is sent.
  std::optional<PendingTokenSave> pending;
  if (settings && (!base.RefreshToken.empty() || !left.empty())) {
    auto ready = lock ? files.PrepareSave(profile, base) : Expected<PendingTokenSave>(std::unexpected(lock.error()));
    if (!ready) return Fail(notStorable("not refreshing the access token", files, profile, ready.error()));
    pending.emplace(*std::move(ready));
  }

  // Once a grant is sent, its answer is stored whatever signal comes (the
  // provider will not give it again); then the command ends.
  std::optional<SignalHold> hold;
  const auto send = [&](const auth::TokenSet& from, bool ifNeeded) {
    if (!hold && !ctx.Done()) hold.emplace(std::string(kSavingNotice));
    return ifNeeded ? auth::RefreshTokenIfNeeded(ctx, from, settings, grantDeadline)
                    : auth::RefreshAccessToken(ctx, from, *settings, grantDeadline);
  };

  auto store = [&](const auth::TokenSet& fresh) {
    if (fresh == base) return;
    Status s = pending ? pending->Commit(fresh) : files.SaveTokens(profile, fresh);
    if (s) {
      if (auto dir = files.profileDir(profile)) removeOldNote(*dir);
      return;
    }
    log::Debug("saving refreshed tokens failed", {{"profile", profile}, {"error", s.error()}});
    (void)output::Stderr().Write(  // advisory: the tokens still serve this command
        fmt::format("Warning: saving the refreshed tokens failed, so the session may need a new 'zrk login': {}\n",
                    s.error().Text()));
  };

  // The set is stored before an interrupted command learns that it was.
  auto done = [&](Expected<auth::TokenSet> fresh) -> Expected<auth::TokenSet> {
    if (fresh) store(*fresh);
    if (auto ended = ctx.Err(); ended && hold) return Fail(*ended);
    return fresh;
  };

  // Behind another invocation's grant for most of the deadline, and nothing
  // new stored: the provider is not answering it in time, and a grant of
  // this one's own could not be waited for long enough.
  if (settings && grantDeadline < shortestGrant()) {
    if (!rejected) log::Debug("access token is expired, attempting refresh");
    Error e = noNewTokensError(waited);
    return Fail(rejected ? e : auth::RefreshFailure(e));
  }

  // Only a refusal moves on to the next token; an outage is reported at once.
  if (settings) {
    for (const std::string& token : left) {
      if (!rejected) log::Debug("access token is expired, attempting refresh");
      log::Debug("refreshing with a refresh token an interrupted invocation left", {{"profile", profile}});
      auth::TokenSet from = base;
      from.RefreshToken = token;
      auto fresh = send(from, false);
      if (fresh) return done(std::move(fresh));
      if (!fresh.error().Has<auth::GrantRefused>()) {
        if (rejected) return done(std::move(fresh));
        return done(Fail(auth::RefreshFailure(fresh.error())));
      }
    }
  }

  if (rejected && !settings) return Fail("token refresh requested without settings");
  auto fresh = send(base, !rejected);
  if (fresh) return done(std::move(fresh));
  // Refused because another invocation rotated the token first (a race the
  // lock should have prevented): the set it stored serves.
  if (!ctx.Err()) {
    if (auto again = files.LoadTokens(profile); again && usable(again->AccessToken) &&
                                                again->AccessToken != base.AccessToken &&
                                                again->AccessToken != current.AccessToken) {
      log::Debug("grant failed, using tokens another invocation stored meanwhile", {{"profile", profile}});
      return *again;
    }
  }
  return done(std::move(fresh));
}

auth::TokenRefresher ProfileRefresher(std::string profile, config::Settings settings) {
  return [profile = std::move(profile), settings = std::move(settings)](const Context& ctx,
                                                                        const auth::TokenSet& current) {
    return RefreshStoredTokens(ctx, TokenFiles(), profile, current, &settings, RefreshWhen::Rejected);
  };
}

Expected<bool> SaveTokensIfUnchanged(const Context& ctx, const TokenFiles& files, const std::string& profile,
                                     const auth::TokenSet& saved, const auth::TokenSet& tokens) {
  auto lock = LockTokens(ctx, files, profile);
  if (!lock) {
    if (auto ended = ctx.Err()) return Fail(*ended);
    log::Debug("token files not locked", {{"profile", profile}, {"error", lock.error()}});
  }
  auto stored = files.LoadTokens(profile);
  if (!stored && stored.error().Has<NotLoggedIn>()) {
    log::Debug("token files removed by a sign-out, not written again", {{"profile", profile}});
    return false;
  }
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
  auto lock = file::Lock::Acquire(*dir, ctx);
  if (!lock) return std::unexpected(lock.error());
  return std::shared_ptr<void>(std::make_shared<file::Lock>(*std::move(lock)));
}

}  // namespace zrk::cache
