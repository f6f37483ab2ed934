#include "internal/cache/refresh.hpp"

#include <algorithm>
#include <charconv>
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

// Why no grant may be sent, or no sign-in begun: once a grant is sent, the
// stored refresh token may be spent, and new tokens that cannot be written
// would end the session.
Error notStorable(std::string_view what, const TokenFiles& files, const std::string& profile, const Error& cause) {
  auto dir = files.profileDir(profile);
  return Error::Typed(fmt::format("{}: token directory {} cannot take new tokens: {}", what,
                                  dir ? dir->string() : profile, cause.Text()),
                      TokensNotStorable{}, cause);
}

// ---- the note of an unanswered grant ---------------------------------------
//
// A grant the provider did not answer within its deadline is noted beside the
// tokens, under the lock: "<unix ms> <fingerprint of the refresh token>". An
// invocation that would present the same refresh token within one deadline of
// it fails at once instead of waiting out a deadline of its own (the ones
// queued at the lock behind the unanswered grant above all). The note only
// saves time: one that cannot be read or written (another user's, left by a
// run under sudo; a file system that refuses it) counts as absent.

constexpr const char* kUnansweredNote = "refresh.unanswered";
constexpr std::string_view kSavingNotice = "Saving the sign-in before stopping (waiting for the identity provider)...";

// FNV-1a: names the token without keeping a copy of it.
std::string fingerprint(std::string_view token) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : token) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

std::int64_t unixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How long ago a grant presenting `token` went unanswered, when that is less
// than one grant deadline ago.
std::optional<std::chrono::milliseconds> unansweredSince(const TokenFiles& files, const std::string& profile,
                                                         const std::string& token) {
  auto dir = files.profileDir(profile);
  if (!dir || token.empty()) return std::nullopt;
  auto text = file::ReadFile(*dir / kUnansweredNote);
  if (!text) {
    if (!file::IsNotExist(text.error())) log::Debug("unreadable note ignored", {{"error", text.error()}});
    return std::nullopt;
  }
  const auto space = text->find(' ');
  if (space == std::string::npos) return std::nullopt;
  std::int64_t at = 0;
  const std::string_view stamp(text->data(), space);
  if (std::from_chars(stamp.data(), stamp.data() + stamp.size(), at).ec != std::errc()) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(space + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
  if (rest != fingerprint(token)) return std::nullopt;
  // A note from far ahead (another host's clock) is not trusted either.
  const std::chrono::milliseconds ago(unixMillis() - at);
  const auto window = auth::GrantDeadline();
  if (ago >= window || ago <= -window) return std::nullopt;
  return std::max(ago, std::chrono::milliseconds::zero());
}

void noteUnanswered(const TokenFiles& files, const std::string& profile, const std::string& token) {
  auto dir = files.profileDir(profile);
  if (!dir) return;
  Status s = file::WriteFileAtomic(*dir / kUnansweredNote, fmt::format("{} {}\n", unixMillis(), fingerprint(token)));
  if (!s) log::Debug("noting an unanswered grant failed", {{"error", s.error()}});
}

void clearUnansweredNote(const TokenFiles& files, const std::string& profile) {
  auto dir = files.profileDir(profile);
  if (!dir) return;
  if (Status s = file::RemoveFile(*dir / kUnansweredNote); !s)
    log::Debug("removing the note of an unanswered grant failed", {{"error", s.error()}});
}

Error unansweredError(std::chrono::milliseconds ago) {
  const auto seconds = [](std::chrono::milliseconds d) { return std::chrono::ceil<std::chrono::seconds>(d).count(); };
  return Error::Typed(fmt::format("the identity provider did not answer a token refresh {} s ago; not trying again "
                                  "for {} s",
                                  seconds(ago), seconds(auth::GrantDeadline() - ago)),
                      auth::GrantUnanswered{});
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
  auto lock = LockTokens(ctx, files, profile);
  if (!lock) {
    if (auto ended = ctx.Err()) return Fail(*ended);
    return Fail(notStorable(kWhat, files, profile, lock.error()));
  }
  auto stored = files.LoadTokens(profile);
  auto ready = files.PrepareSave(profile, stored ? *stored : auth::TokenSet{});
  if (!ready) return Fail(notStorable(kWhat, files, profile, ready.error()));
  return ready;
}

Status SaveSignIn(const Context& ctx, const TokenFiles& files, const std::string& profile, PendingTokenSave& save,
                  const auth::TokenSet& tokens) {
  auto lock = LockTokens(ctx, files, profile);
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

  // Without the lock the refresh is not sent: a directory that cannot be
  // locked is not trusted to take the new set either.
  auto lock = LockTokens(ctx, files, profile, "is talking to the identity provider");
  if (!lock) {
    if (auto ended = ctx.Err()) return Fail(*ended);
    log::Debug("token files not locked", {{"profile", profile}, {"error", lock.error()}});
  }

  // What another invocation stored while this one waited wins over a grant:
  // its refresh token may be the only one the provider still accepts.
  // Files gone since they were read are a sign-out by another invocation:
  // a grant would sign the profile in again.
  auth::TokenSet base = current;
  auto stored = files.LoadTokens(profile);
  if (stored) {
    if (usable(stored->AccessToken) && (!rejected || stored->AccessToken != current.AccessToken)) {
      log::Debug("using tokens refreshed by another invocation", {{"profile", profile}});
      return *stored;
    }
    if (!stored->AccessToken.empty()) base = *std::move(stored);
  } else if (stored.error().Has<NotLoggedIn>()) {
    return std::unexpected(stored.error());
  }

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
    auto fresh =
        ifNeeded ? auth::RefreshTokenIfNeeded(ctx, from, settings) : auth::RefreshAccessToken(ctx, from, *settings);
    if (fresh) {
      clearUnansweredNote(files, profile);
    } else if (fresh.error().Has<auth::GrantUnanswered>()) {
      noteUnanswered(files, profile, from.RefreshToken);
    }
    return fresh;
  };

  auto store = [&](const auth::TokenSet& fresh) {
    if (fresh == base) return;
    Status s = pending ? pending->Commit(fresh) : files.SaveTokens(profile, fresh);
    if (s) return;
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

  // A grant of the same refresh token that went unanswered a moment ago:
  // this one would wait out its deadline too.
  if (settings) {
    const std::string& first = left.empty() ? base.RefreshToken : left.front();
    if (auto ago = unansweredSince(files, profile, first)) {
      if (!rejected) log::Debug("access token is expired, attempting refresh");
      Error e = unansweredError(*ago);
      if (rejected) return Fail(e);
      return Fail(auth::RefreshFailure(e));
    }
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
