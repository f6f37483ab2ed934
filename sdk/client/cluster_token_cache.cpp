/*
 * Trades the user's access token for cluster tokens, looking in memory first, then in the disk
 * store, and only then asking the broker over HTTP. GetToken decides under `mu` whether a caller
 * is answered at once, waits for another's exchange or owns a new one. An owner runs exchange,
 * which calls mint when the disk has nothing usable, and then finish, which hands the outcome to
 * the waiters. Tokens and denials are stored before finish drops the in-flight entry, so a later
 * caller finds them. `mu` is never held across disk or network work.
 */
#include "sdk/client/cluster_token_cache.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/log.hpp"
#include "core/json/json.hpp"
#include "core/url/url.hpp"
#include "sdk/client/http_client.hpp"

namespace zrk::client {

namespace {

// Bounds one broker request; time spent on the disk lock or waiting for another caller's exchange
// does not count against it.
constexpr std::chrono::seconds kExchangeTimeout{30};

// Broker answers carry a lifetime in seconds; far larger values would
// overflow the clock's arithmetic, so they are held to this bound.
constexpr double kMaxLifetimeSeconds = 100.0 * 365 * 24 * 3600;

// Body of a 200 answer. `expiresIn` counts seconds from the moment mint decodes it; 0 gives a
// token that is returned to this exchange's callers but is a miss at the next lookup.
struct BrokerAnswer {
  std::string accessToken;
  std::string idToken;
  std::string clusterUrl;
  std::int64_t expiresIn = 0;
};

}  // namespace
}  // namespace zrk::client

template <>
struct zrk::json::Record<zrk::client::BrokerAnswer> {
  static constexpr auto fields = std::make_tuple(json::Field("accessToken", &zrk::client::BrokerAnswer::accessToken),
                                                 json::Field("idToken", &zrk::client::BrokerAnswer::idToken),
                                                 json::Field("clusterUrl", &zrk::client::BrokerAnswer::clusterUrl),
                                                 json::Field("expiresIn", &zrk::client::BrokerAnswer::expiresIn));
};

namespace zrk::client {

ClusterTokenCache::ClusterTokenCache(double refreshAtFraction, std::chrono::milliseconds denialTTL,
                                     std::shared_ptr<ClusterDiskStore> diskStore)
    : refreshAtFraction(refreshAtFraction), denialTTL(denialTTL), diskStore(std::move(diskStore)) {}

ClusterTokenCachePtr NewClusterTokenCache(double refreshAtFraction, std::chrono::milliseconds denialTTL) {
  return std::make_shared<ClusterTokenCache>(refreshAtFraction, denialTTL, nullptr);
}

ClusterTokenCachePtr NewClusterTokenCacheWithDisk(double refreshAtFraction, std::chrono::milliseconds denialTTL,
                                                  std::shared_ptr<ClusterDiskStore> diskStore) {
  return std::make_shared<ClusterTokenCache>(refreshAtFraction, denialTTL, std::move(diskStore));
}

void ClusterTokenCache::SetClock(Clock clock) { clock_ = std::move(clock); }

// An empty `clock_` means the system clock, so SetClock is optional.
std::chrono::system_clock::time_point ClusterTokenCache::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

Expected<std::optional<ClusterTokenSet>> ClusterTokenCache::GetToken(const Context& ctx, const std::string& clientID,
                                                                     const std::string& accessToken,
                                                                     const config::Settings& settings) {
  // The id becomes a path segment of the broker URL and a directory name of
  // the disk store; an empty or dot id would name some other place.
  if (url::IsDotSegment(clientID)) {
    return Failf("invalid cluster client id {}", gostr::Quote(clientID));
  }

  // Read once per call: the memory, denial and disk tests all compare with this moment, while mint
  // reads the clock anew for the expiry it sets.
  const auto t = now();
  std::shared_ptr<Signal> sig;
  {
    std::unique_lock lk(mu);
    // The test is strict, so a token whose ExpiresAt equals `t` is already a miss. Expired entries
    // are not removed here; a later store under the same id replaces them.
    if (auto it = tokens.find(clientID); it != tokens.end() && t < it->second.ExpiresAt) {
      return std::optional<ClusterTokenSet>(it->second);
    }
    if (auto it = denials.find(clientID); it != denials.end() && t < it->second.expiresAt) {
      // A success holding an empty optional: refused, not failed. The broker is not asked again
      // until the denial runs out.
      return std::optional<ClusterTokenSet>();
    }
    if (auto it = inflight.find(clientID); it != inflight.end()) {
      // The copy keeps the signal alive after finish erases the map entry. `mu` must be let go
      // before waiting, because the owner needs it to store its token and to finish.
      auto other = it->second;
      lk.unlock();
      return wait(ctx, other);
    }
    // Entered under the same lock as the lookup above, so two callers can't both become owner of
    // one id.
    sig = std::make_shared<Signal>();
    inflight.emplace(clientID, sig);
  }

  // This caller owns the exchange; its waiters are released however it ends.
  Expected<std::optional<ClusterTokenSet>> out = std::optional<ClusterTokenSet>();
  try {
    out = exchange(ctx, clientID, accessToken, settings, t);
  } catch (...) {
    // Without this, waiters would sleep until their own context ended, and the id would stay in
    // flight, turning every later caller without a cached answer into a waiter.
    finish(clientID, sig, std::nullopt);
    throw;
  }
  // An error is flattened to an empty result for the waiters; only the owner returns it.
  finish(clientID, sig, out ? *out : std::nullopt);
  return out;
}

Expected<std::optional<ClusterTokenSet>> ClusterTokenCache::exchange(const Context& ctx, const std::string& clientID,
                                                                     const std::string& accessToken,
                                                                     const config::Settings& settings,
                                                                     std::chrono::system_clock::time_point t) {
  // Declared at function level so that the store's lock lasts through the load, the exchange and
  // the save, and goes on every return.
  std::shared_ptr<void> held;
  if (diskStore) {
    auto lock = diskStore->LockCluster(ctx, clientID);
    if (!lock) {
      // Only an ended context stops the exchange here. Any other lock failure goes on without the
      // lock, at the cost of a possible second exchange by another process.
      if (auto ended = ctx.Err()) return Fail(*ended);
      log::Debug("cluster token not locked", {{"client_id", clientID}, {"error", lock.error()}});
    } else {
      held = *std::move(lock);
    }
    // Loaded after the lock is taken, since another process may have saved a token while this one
    // waited. A failed load counts as a miss.
    auto loaded = diskStore->LoadClusterToken(clientID);
    if (loaded && t < loaded->ExpiresAt) {
      log::Debug("loaded cluster token from disk cache", {{"client_id", clientID}});
      std::lock_guard lk(mu);
      tokens[clientID] = *loaded;
      return std::optional<ClusterTokenSet>(*std::move(loaded));
    }
  }

  auto minted = mint(ctx, clientID, accessToken, settings);
  // Only a real token is saved; a denial stays in memory and is not seen by other processes.
  if (minted && *minted && diskStore) {
    // A failed save is only logged: mint has already put the token in memory, and the caller still
    // gets it.
    if (auto saved = diskStore->SaveClusterToken(ctx, clientID, **minted, accessToken); !saved) {
      log::Debug("failed to persist cluster token to disk", {{"client_id", clientID}, {"error", saved.error()}});
    }
  }
  return minted;
}

// Releases the id, then the waiters. The two mutexes are taken one after the other and not nested,
// so no lock order arises between them.
void ClusterTokenCache::finish(const std::string& clientID, const std::shared_ptr<Signal>& sig,
                               std::optional<ClusterTokenSet> result) {
  {
    std::lock_guard lk(mu);
    inflight.erase(clientID);
  }
  {
    std::lock_guard lk(sig->m);
    sig->result = std::move(result);
    // Set together with `result` under `m`, and never reset, so a waiter that arrives after the
    // notification still returns at once.
    sig->fired = true;
  }
  sig->cv.notify_all();
}

Expected<std::optional<ClusterTokenSet>> ClusterTokenCache::wait(const Context& ctx,
                                                                 const std::shared_ptr<Signal>& sig) {
  // A cancellation wakes the waiter through the callback; a deadline bounds
  // the wait itself.
  const auto cb = ctx.OnDone([sig] {
    // Taking `m` first closes the gap between a waiter's test of `ready` and its sleep; a
    // cancellation falling in that gap could otherwise go unnoticed.
    std::lock_guard lk(sig->m);
    sig->cv.notify_all();
  });
  std::unique_lock lk(sig->m);
  auto ready = [&] { return sig->fired || ctx.Done(); };
  if (auto dl = ctx.Deadline()) {
    sig->cv.wait_until(lk, *dl, ready);
  } else {
    sig->cv.wait(lk, ready);
  }
  const bool fired = sig->fired;
  // Copied, not moved, because several waiters may read the same signal.
  auto result = sig->result;
  // Unlocked before the callback is removed, since a callback running at that moment needs `m` to
  // end.
  lk.unlock();
  ctx.RemoveCallback(cb);
  // A result that arrived wins over a context that ended at the same time. The fallback error
  // covers a wait that timed out before the context reports its own end.
  if (!fired) {
    return Fail(ctx.Err().value_or(Context::DeadlineError()));
  }
  // The owner's outcome: a token, or nothing after a refusal or a failure
  // (whose error the waiter does not learn).
  return result;
}

Expected<std::optional<ClusterTokenSet>> ClusterTokenCache::mint(const Context& ctx, const std::string& clientID,
                                                                 const std::string& accessToken,
                                                                 const config::Settings& settings) {
  http::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/cluster/clusters/{}/token", settings.GetApisURL(), url::PathEscape(clientID));
  req.headers.Set("Authorization", "Bearer " + accessToken);
  if (auto parsed = url::Parse(req.url); !parsed) return Fail(parsed.error());

  auto client = detail::newHTTPClient(kExchangeTimeout);
  auto resp = client->Do(ctx, req);
  if (!resp) {
    log::Debug("token exchange error", {{"client_id", clientID}, {"error", resp.error()}});
    return Fail(resp.error());
  }

  if (resp->status == 200) {
    auto answer = json::Decode<BrokerAnswer>(resp->body);
    if (!answer) return WrapFail("parsing token exchange response", answer.error());
    // With a fraction of 0.8, a lifetime of 3599 seconds gives 2879.2, cut to 2879, so the cache
    // stops handing the token out 720 seconds before it expires. A negative lifetime puts
    // ExpiresAt in the past.
    double lifetime = std::trunc(static_cast<double>(answer->expiresIn) * refreshAtFraction);
    lifetime = std::fmax(-kMaxLifetimeSeconds, std::fmin(lifetime, kMaxLifetimeSeconds));
    ClusterTokenSet set{
        .Token = answer->accessToken,
        .IDToken = answer->idToken,
        .ClusterURL = answer->clusterUrl,
        .ExpiresAt = now() + std::chrono::seconds(static_cast<std::int64_t>(lifetime)),
    };
    {
      std::lock_guard lk(mu);
      tokens[clientID] = set;
      // A fresh token and a denial for one id exclude each other; the refusal branch below erases
      // the token in turn.
      denials.erase(clientID);
    }
    return std::optional<ClusterTokenSet>(std::move(set));
  }

  if (resp->status == 403 || resp->status == 404) {
    log::Debug("token exchange denied", {{"client_id", clientID}, {"status", resp->status}});
    // Counted from the answer, not from the start of the call, so a slow exchange does not shorten
    // the denial.
    const auto until = now() + denialTTL;
    {
      std::lock_guard lk(mu);
      denials[clientID] = Denial{until};
      tokens.erase(clientID);
    }
    return std::optional<ClusterTokenSet>();
  }

  // Other statuses are not remembered, so the next call asks the broker again.
  return Failf("token exchange failed for {}: HTTP {}", clientID, resp->status);
}

// An exchange under way still stores its outcome afterwards, so an entry may reappear right after
// this returns.
void ClusterTokenCache::Clear(const std::string& clientID) {
  std::lock_guard lk(mu);
  if (clientID.empty()) {
    tokens = {};
    denials = {};
  } else {
    tokens.erase(clientID);
    denials.erase(clientID);
  }
}

}  // namespace zrk::client
