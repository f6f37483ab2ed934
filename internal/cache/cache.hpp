#pragma once
// The tokens of each profile on disk, one raw token per file:
//
//   <profile dir>/token_cache/<profile>/access.token, refresh.token, id.token
//   <profile dir>/token_cache/<profile>/clusters/<client id>/access.token,
//                                                id.token, cluster.url
//
// Directories 0700, files 0600, each file replaced atomically. A profile
// name or cluster client id is used only when it is one path component;
// otherwise the operation fails before touching the file system.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/file/file.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"

namespace zrk::cache {

inline constexpr std::string_view kNotLoggedIn = "not logged in, run 'zrk login' first";
// Payload of the error of a profile that has no access-token file.
struct NotLoggedIn {};

// Not empty, not "." or "..", without "/" or NUL.
bool IsPathComponent(std::string_view name);
// "invalid profile name %q" unless the name is one path component.
Status CheckProfileName(std::string_view name);
// "invalid cluster client id %q" unless the id is one path component.
Status CheckClusterID(std::string_view clientID);

struct TokenPaths {
  std::filesystem::path Access;   // "access.token"
  std::filesystem::path Refresh;  // "refresh.token"
  std::filesystem::path ID;       // "id.token"
};

// A save of one profile's tokens made ready before they are known
// (TokenFiles::PrepareSave). Dropped uncommitted, it leaves the files as
// they were.
class PendingTokenSave {
 public:
  // Writes the set as TokenFiles::SaveTokens does; once.
  Status Commit(const auth::TokenSet& tokens);

 private:
  friend class TokenFiles;
  explicit PendingTokenSave(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
  // One per token file, in the order of the writes (refresh, access, ID).
  std::array<std::optional<file::PendingWrite>, 3> writes_;
};

// The user's tokens of each profile.
class TokenFiles {
 public:
  // Under the profile directory of $HOME (profile::HomeDir).
  TokenFiles();
  // Under the profile directory of `home` (empty: ".zrk" of the current directory).
  explicit TokenFiles(const std::string& home);

  // "token_cache" in the profile directory.
  const std::filesystem::path& TokenCacheDir() const { return dir_; }

  // The profile's token directory, and its three token files.
  Expected<std::filesystem::path> profileDir(const std::string& profile) const;
  Expected<TokenPaths> tokenPaths(const std::string& profile) const;

  // The three tokens, taken whole, each without trailing white space. A
  // missing access-token file fails with kNotLoggedIn (payload NotLoggedIn);
  // missing refresh or ID tokens load as empty; a file that exists but
  // cannot be read fails with an error naming it.
  Expected<auth::TokenSet> LoadTokens(const std::string& profile) const;
  // Writes the complete set: refresh.token, then access.token (always, also
  // when empty), then id.token; refresh and ID tokens are removed when empty
  // so that no token of an earlier session survives. Each file is replaced
  // atomically, and in this order a crash at any point leaves a set the next
  // invocation can go on from. The first failure is returned; files written
  // before it stay.
  Status SaveTokens(const std::string& profile, const auth::TokenSet& tokens) const;
  // Makes the profile directory and a temporary of each token file, each
  // with room for twice the size of the same token of `like` and 4 KiB more
  // (a grant's tokens are about the size of the last ones), so that a
  // directory that cannot take them, or a directory where a token file
  // goes, fails here rather than after they were obtained.
  Expected<PendingTokenSave> PrepareSave(const std::string& profile, const auth::TokenSet& like) const;
  // The refresh tokens that writes killed before their rename left in
  // temporaries of "refresh.token", newest first, empty ones left out. A
  // write of a refresh token removes the earlier ones, so each of these is
  // newer than the stored file and may be the only one the identity
  // provider still accepts. A part left by a write killed half-way is
  // among them too: only the provider can tell.
  Expected<std::vector<std::string>> UnsavedRefreshTokens(const std::string& profile) const;
  // Removes the profile's cluster tokens: the clusters directory whole.
  Status ClearClusterTokens(const std::string& profile) const;
  // Removes the access token's file, the profile's clusters directory, the
  // other two token files and any temporary file left by a killed write, in
  // that order: a removal cut short leaves the whole session or none that a
  // command uses. Missing files are no error; every
  // removal is tried and the first failure, naming its file, is returned.
  // The profile directory itself stays.
  Status ClearTokens(const std::string& profile) const;
  // Removes the profile's whole token directory, for a deleted profile. A
  // directory that does not exist is no error.
  Status DeleteProfile(const std::string& profile) const;

 private:
  // A temporary of each token file that has a reserve (in the order of the
  // writes), with room for that many bytes.
  Expected<PendingTokenSave> prepare(const std::string& profile,
                                     const std::array<std::optional<std::size_t>, 3>& reserve) const;

  std::filesystem::path dir_;
};

// The cluster tokens of one profile: the disk level of the cluster-token cache.
class ClusterDiskCache final : public client::ClusterDiskStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // How long a token loaded from disk is handed out before it is tested again.
  static constexpr std::chrono::seconds kLoadedTTL{300};

  explicit ClusterDiskCache(std::string profile);
  ClusterDiskCache(std::string profile, const std::string& home);

  // token_cache/<profile>/clusters/<client id>.
  Expected<std::filesystem::path> clusterDir(const std::string& clientID) const;

  // Fails with the error of reading "access.token", with "cached cluster
  // token has no cluster url" when "cluster.url" is missing or empty, and
  // with "cached cluster token is expired" when the token expires within 300
  // seconds or has no readable expiry. ExpiresAt is now + 300 seconds.
  Expected<client::ClusterTokenSet> LoadClusterToken(const std::string& clientID) override;
  // Under the profile's token lock, taken only when it is free at once (a
  // cache write never holds a command up; busy, it is an error and nothing
  // is written), and only while the profile's stored access token is still
  // `accessToken` (the one the cluster token was minted with): writes
  // "access.token", then "id.token" and "cluster.url", each removed when its
  // value is empty; the first failure is returned. A sign-in that ended or
  // was replaced meanwhile (a logout, a new login, a refresh by another
  // invocation) leaves the files alone, with an error.
  Status SaveClusterToken(const Context& ctx, const std::string& clientID, const client::ClusterTokenSet& token,
                          const std::string& accessToken) override;
  // The cluster's directory, locked.
  Expected<std::shared_ptr<void>> LockCluster(const Context& ctx, const std::string& clientID) override;

  // The time source of ExpiresAt; an empty function restores the system clock.
  void SetClock(Clock clock);

 private:
  std::string profile_;
  TokenFiles files_;
  Clock clock_;
};

std::shared_ptr<ClusterDiskCache> NewClusterDiskCache(std::string profile);
std::shared_ptr<ClusterDiskCache> NewClusterDiskCache(std::string profile, const std::string& home);

}  // namespace zrk::cache
