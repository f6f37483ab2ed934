#include "internal/cache/cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/base/gostr.hpp"
#include "core/file/file.hpp"
#include "core/url/url.hpp"
#include "internal/cache/refresh.hpp"
#include "internal/profile/files.hpp"

namespace zrk::cache {

namespace fs = std::filesystem;
namespace pf = zrk::profile;

namespace {

constexpr std::int64_t kExpiryBufferSeconds = 300;

// The user's token files, in the order a set is written: the refresh token
// first, since the server may have consumed the old one, and with the new
// one any later crash point leaves a set that can refresh. The access
// token's file is written also when empty; the others are removed then.
struct TokenFile {
  const char* name;
  std::string auth::TokenSet::*token;
  bool keptEmpty;
};
constexpr std::array<TokenFile, 3> kTokenFiles = {{
    {"refresh.token", &auth::TokenSet::RefreshToken, false},
    {"access.token", &auth::TokenSet::AccessToken, true},
    {"id.token", &auth::TokenSet::IDToken, false},
}};

constexpr const char* fileOf(std::string auth::TokenSet::*token) {
  for (const TokenFile& f : kTokenFiles)
    if (f.token == token) return f.name;
  return nullptr;
}

fs::path tokenCacheDirOf(const std::string& home) { return pf::BaseDir(home) / "token_cache"; }

// Writes the file when the value is set, removes it otherwise: a set is
// always stored whole. A removal takes the file's stale temporaries along,
// as a write does, so that none outlives the session it belonged to.
Status writeOrRemove(const fs::path& path, const std::string& value) {
  if (value.empty()) {
    if (Status s = file::RemoveFile(path); !s) return s;
    (void)file::RemoveTemporariesOf(path);  // best effort, as in a write
    return {};
  }
  return file::WriteFileAtomic(path, value);
}

// Token files are often written by hand (`echo … > access.token`): the
// trailing white space is not part of the token.
std::string trimmedEnd(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A token file's content; a missing file reads as empty, any other failure
// is an error naming the file.
Expected<std::string> readToken(const fs::path& path) {
  auto text = file::ReadStoreFile(path);
  if (!text) {
    if (file::IsNotExist(text.error())) return std::string();
    return Fail(file::WithOwnerHint(text.error(), path));
  }
  return trimmedEnd(std::move(*text));
}

}  // namespace

bool IsPathComponent(std::string_view name) {
  return !url::IsDotSegment(name) && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Status CheckProfileName(std::string_view name) {
  if (!IsPathComponent(name)) return Failf("invalid profile name {}", gostr::Quote(name));
  return {};
}

Status CheckClusterID(std::string_view clientID) {
  if (!IsPathComponent(clientID)) return Failf("invalid cluster client id {}", gostr::Quote(clientID));
  return {};
}

// ---- the user's tokens ------------------------------------------------------

TokenFiles::TokenFiles() : TokenFiles(pf::HomeDir()) {}

TokenFiles::TokenFiles(const std::string& home) : dir_(tokenCacheDirOf(home)) {}

Expected<fs::path> TokenFiles::profileDir(const std::string& name) const {
  if (Status s = CheckProfileName(name); !s) return std::unexpected(s.error());
  return dir_ / name;
}

Expected<TokenPaths> TokenFiles::tokenPaths(const std::string& name) const {
  auto dir = profileDir(name);
  if (!dir) return std::unexpected(dir.error());
  return TokenPaths{*dir / fileOf(&auth::TokenSet::AccessToken), *dir / fileOf(&auth::TokenSet::RefreshToken),
                    *dir / fileOf(&auth::TokenSet::IDToken)};
}

Expected<auth::TokenSet> TokenFiles::LoadTokens(const std::string& name) const {
  auto paths = tokenPaths(name);
  if (!paths) return std::unexpected(paths.error());
  auto access = file::ReadStoreFile(paths->Access);
  if (!access) {
    if (file::IsNotExist(access.error())) return Fail(Error::Typed(std::string(kNotLoggedIn), NotLoggedIn{}));
    return Fail(file::WithOwnerHint(access.error(), paths->Access));
  }
  auth::TokenSet t;
  t.AccessToken = trimmedEnd(std::move(*access));
  auto refresh = readToken(paths->Refresh);
  if (!refresh) return std::unexpected(refresh.error());
  t.RefreshToken = std::move(*refresh);
  auto id = readToken(paths->ID);
  if (!id) return std::unexpected(id.error());
  t.IDToken = std::move(*id);
  return t;
}

Status PendingTokenSave::Commit(const auth::TokenSet& tokens) {
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    std::optional<file::PendingWrite> write = std::exchange(writes_[i], std::nullopt);
    const TokenFile& f = kTokenFiles[i];
    const std::string& value = tokens.*f.token;
    if (value.empty() && !f.keptEmpty) {
      write.reset();
      if (Status s = writeOrRemove(dir_ / f.name, value); !s) return s;
      continue;
    }
    if (!write) return Fail(file::PathError("write", dir_ / f.name, EBADF));  // not prepared
    if (Status s = write->Commit(value); !s) return s;
  }
  return {};
}

Expected<PendingTokenSave> TokenFiles::prepare(const std::string& name,
                                               const std::array<std::optional<std::size_t>, 3>& reserve) const {
  auto dir = profileDir(name);
  if (!dir) return std::unexpected(dir.error());
  // Run as root, no sign-in is kept where it would reach a third user.
  if (Status s = file::CheckPrivateStore(*dir); !s) return std::unexpected(s.error());
  if (Status s = file::MakeDirs(*dir); !s) return std::unexpected(s.error());
  // A directory where a token file goes can be neither replaced nor
  // removed: found now, not once the tokens are known.
  for (const TokenFile& f : kTokenFiles) {
    struct stat st {};
    if (::lstat((*dir / f.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Fail(file::PathError("write", *dir / f.name, EISDIR));
  }
  PendingTokenSave save(*dir);
  for (std::size_t i = 0; i < save.writes_.size(); ++i) {
    if (!reserve[i]) continue;
    auto write = file::PendingWrite::Prepare(*dir / kTokenFiles[i].name, *reserve[i]);
    if (!write) return std::unexpected(write.error());
    save.writes_[i].emplace(*std::move(write));
  }
  return save;
}

Status TokenFiles::SaveTokens(const std::string& name, const auth::TokenSet& tokens) const {
  // Only the files that get a value; empty ones are removed.
  std::array<std::optional<std::size_t>, 3> write;
  for (std::size_t i = 0; i < write.size(); ++i)
    if (kTokenFiles[i].keptEmpty || !(tokens.*kTokenFiles[i].token).empty()) write[i] = 0;
  auto save = prepare(name, write);
  if (!save) return std::unexpected(save.error());
  return save->Commit(tokens);
}

Expected<PendingTokenSave> TokenFiles::PrepareSave(const std::string& name, const auth::TokenSet& like) const {
  constexpr std::size_t kSlack = 4096;
  std::array<std::optional<std::size_t>, 3> reserve;
  for (std::size_t i = 0; i < reserve.size(); ++i) reserve[i] = 2 * (like.*kTokenFiles[i].token).size() + kSlack;
  return prepare(name, reserve);
}

Expected<std::vector<std::string>> TokenFiles::UnsavedRefreshTokens(const std::string& name) const {
  auto paths = tokenPaths(name);
  if (!paths) return std::unexpected(paths.error());
  auto left = file::ReadStaleTemporaries(paths->Refresh);
  if (!left) return std::unexpected(left.error());
  std::vector<std::string> out;
  for (auto& text : *left) {
    if (std::string token = trimmedEnd(std::move(text)); !token.empty()) out.push_back(std::move(token));
  }
  return out;
}

Status TokenFiles::ClearTokens(const std::string& name) const {
  auto dir = profileDir(name);
  if (!dir) return std::unexpected(dir.error());
  // Every step is tried; the first failure is the result.
  Status result;
  auto keep = [&result](Status s) {
    if (!s && result) result = std::move(s);
  };
  // The access token goes first: without it no command uses what is left,
  // so a sign-out killed half-way never leaves a part of the session in use.
  const fs::path access = *dir / fileOf(&auth::TokenSet::AccessToken);
  keep(file::RemoveFile(access));
  keep(ClearClusterTokens(name));
  for (const TokenFile& f : kTokenFiles)
    if (*dir / f.name != access) keep(file::RemoveFile(*dir / f.name));
  keep(file::RemoveTemporaries(*dir));
  return result;
}

Status TokenFiles::ClearClusterTokens(const std::string& name) const {
  auto dir = profileDir(name);
  if (!dir) return std::unexpected(dir.error());
  return file::RemoveAll(*dir / "clusters");
}

Status TokenFiles::DeleteProfile(const std::string& name) const {
  auto dir = profileDir(name);
  if (!dir) return std::unexpected(dir.error());
  return file::RemoveAll(*dir);
}

// ---- cluster tokens -----------------------------------------------------------

ClusterDiskCache::ClusterDiskCache(std::string name) : ClusterDiskCache(std::move(name), pf::HomeDir()) {}

ClusterDiskCache::ClusterDiskCache(std::string name, const std::string& home)
    : profile_(std::move(name)), files_(home) {}

void ClusterDiskCache::SetClock(Clock clock) { clock_ = std::move(clock); }

Expected<fs::path> ClusterDiskCache::clusterDir(const std::string& clientID) const {
  if (Status s = CheckProfileName(profile_); !s) return std::unexpected(s.error());
  if (Status s = CheckClusterID(clientID); !s) return std::unexpected(s.error());
  return files_.TokenCacheDir() / profile_ / "clusters" / clientID;
}

Expected<client::ClusterTokenSet> ClusterDiskCache::LoadClusterToken(const std::string& clientID) {
  auto dir = clusterDir(clientID);
  if (!dir) return std::unexpected(dir.error());
  auto token = file::ReadStoreFile(*dir / "access.token");
  if (!token) return std::unexpected(token.error());

  client::ClusterTokenSet set;
  set.Token = trimmedEnd(std::move(*token));
  if (auto id = readToken(*dir / "id.token")) set.IDToken = std::move(*id);
  auto url = readToken(*dir / "cluster.url");
  if (!url || url->empty()) return Fail("cached cluster token has no cluster url");
  set.ClusterURL = std::move(*url);

  if (auth::IsTokenExpired(set.Token, kExpiryBufferSeconds)) return Fail("cached cluster token is expired");
  // The token's own expiry is tested again when this runs out.
  auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  set.ExpiresAt = now + kLoadedTTL;
  return set;
}

Status ClusterDiskCache::SaveClusterToken(const Context& ctx, const std::string& clientID,
                                          const client::ClusterTokenSet& token, const std::string& accessToken) {
  auto dir = clusterDir(clientID);
  if (!dir) return std::unexpected(dir.error());
  // A logout or a new sign-in removes the cluster tokens under this lock: a
  // token minted before it must not land after it. Caching never holds the
  // command up: while another invocation has the lock, nothing is cached.
  (void)ctx;  // the lock is not waited for
  auto lock = TryLockTokens(files_, profile_);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return Fail("the token files are locked by another invocation; the cluster token is not cached");
  auto stored = files_.LoadTokens(profile_);
  if (!stored) return std::unexpected(stored.error());
  if (stored->AccessToken != accessToken) return Fail("the sign-in the cluster token was minted for has ended");
  if (Status s = file::CheckPrivateStore(*dir); !s) return s;
  if (Status s = file::MakeDirs(*dir); !s) return s;
  if (Status s = file::WriteFileAtomic(*dir / "access.token", token.Token); !s) return s;
  if (Status s = writeOrRemove(*dir / "id.token", token.IDToken); !s) return s;
  return writeOrRemove(*dir / "cluster.url", token.ClusterURL);
}

std::shared_ptr<ClusterDiskCache> NewClusterDiskCache(std::string profile) {
  return std::make_shared<ClusterDiskCache>(std::move(profile));
}

std::shared_ptr<ClusterDiskCache> NewClusterDiskCache(std::string profile, const std::string& home) {
  return std::make_shared<ClusterDiskCache>(std::move(profile), home);
}

}  // namespace zrk::cache
