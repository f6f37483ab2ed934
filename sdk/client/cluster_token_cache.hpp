#pragma once
// Cluster tokens minted by the platform's token broker in exchange for the
// user's access token, kept in memory, then in an optional disk store, with
// refusals remembered for a while and one exchange per cluster at a time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "sdk/config/config.hpp"

namespace zrk::client {

struct ClusterTokenSet {
  std::string Token;       // sent as the bearer token to the cluster
  std::string IDToken;     // may be empty
  std::string ClusterURL;  // the cluster's API server URL, as the broker reports it
  // Until when the cache hands the token out; earlier than the token's own expiry.
  std::chrono::system_clock::time_point ExpiresAt;
  bool operator==(const ClusterTokenSet&) const = default;
};

// The second level of the cache, shared with later commands.
class ClusterDiskStore {
 public:
  virtual ~ClusterDiskStore() = default;
  virtual Expected<ClusterTokenSet> LoadClusterToken(const std::string& clientID) = 0;
  // `accessToken` is the user's token the cluster token was minted with: a
  // store keeps it only for that sign-in.
  virtual Status SaveClusterToken(const Context& ctx, const std::string& clientID, const ClusterTokenSet& token,
                                  const std::string& accessToken) = 0;
  // Held around the load, the exchange and the save of one cluster's token,
  // so that side-by-side processes make one exchange between them. Released
  // when the value goes; the default locks nothing.
  virtual Expected<std::shared_ptr<void>> LockCluster(const Context& ctx, const std::string& clientID) {
    (void)ctx;
    (void)clientID;
    return std::shared_ptr<void>();
  }
};

class ClusterTokenCache {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  ClusterTokenCache(double refreshAtFraction, std::chrono::milliseconds denialTTL,
                    std::shared_ptr<ClusterDiskStore> diskStore);
  ClusterTokenCache(const ClusterTokenCache&) = delete;
  ClusterTokenCache& operator=(const ClusterTokenCache&) = delete;

  // The token of the cluster `clientID`. Outcomes: a token; no token and no
  // error (the broker refused, now or within the denial time); an error (the
  // exchange could not be done, or the wait for another caller's exchange
  // ended with ctx).
  Expected<std::optional<ClusterTokenSet>> GetToken(const Context& ctx, const std::string& clientID,
                                                    const std::string& accessToken, const config::Settings& settings);

  // Forgets the memory token and the denial of one cluster, or of all when
  // `clientID` is empty. Exchanges in flight and the disk store are untouched.
  void Clear(const std::string& clientID);

  // Replaces the time source of every expiry test; set it before the cache is
  // shared between threads.
  void SetClock(Clock clock);

 private:
  struct Denial {
    std::chrono::system_clock::time_point expiresAt;
  };
  // Fired once when an exchange ends; carries the owner's result to waiters.
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
    std::optional<ClusterTokenSet> result;
  };

  Expected<std::optional<ClusterTokenSet>> mint(const Context& ctx, const std::string& clientID,
                                                const std::string& accessToken, const config::Settings& settings);
  // The owner's part: the disk store, then the broker.
  Expected<std::optional<ClusterTokenSet>> exchange(const Context& ctx, const std::string& clientID,
                                                    const std::string& accessToken, const config::Settings& settings,
                                                    std::chrono::system_clock::time_point callTime);
  Expected<std::optional<ClusterTokenSet>> wait(const Context& ctx, const std::shared_ptr<Signal>& sig);
  void finish(const std::string& clientID, const std::shared_ptr<Signal>& sig, std::optional<ClusterTokenSet> result);
  std::chrono::system_clock::time_point now() const;

  double refreshAtFraction;
  std::chrono::milliseconds denialTTL;
  std::shared_ptr<ClusterDiskStore> diskStore;
  std::mutex mu;  // guards the three maps, and nothing else
  std::map<std::string, ClusterTokenSet> tokens;
  std::map<std::string, Denial> denials;
  std::map<std::string, std::shared_ptr<Signal>> inflight;

  Clock clock_;
};

using ClusterTokenCachePtr = std::shared_ptr<ClusterTokenCache>;

// The middleware uses 0.8 and 60 seconds.
ClusterTokenCachePtr NewClusterTokenCache(double refreshAtFraction, std::chrono::milliseconds denialTTL);
ClusterTokenCachePtr NewClusterTokenCacheWithDisk(double refreshAtFraction, std::chrono::milliseconds denialTTL,
                                                  std::shared_ptr<ClusterDiskStore> diskStore);

}  // namespace zrk::client
