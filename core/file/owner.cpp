#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"
#include "core/file/file.hpp"
#include "core/file/internal.hpp"

namespace zrk::file {

namespace fs = std::filesystem;

namespace detail {

std::optional<Owner> storeOwner(const fs::path& dir) {
  if (::geteuid() != 0) return std::nullopt;
  std::error_code ec;
  fs::path p = fs::absolute(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return std::nullopt;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (st.st_uid != 0) return Owner{st.st_uid, st.st_gid};
    if (p == p.parent_path()) return std::nullopt;
    p = p.parent_path();
  }
}

void giveToStoreOwner(int fd, const fs::path& dir) {
  const auto owner = storeOwner(dir);
  if (!owner) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid == owner->uid && st.st_gid == owner->gid)) return;
  if (::fchown(fd, owner->uid, owner->gid) != 0)
    log::Debug("file not given to the store's owner", {{"path", dir.string()}, {"error", ErrnoText(errno)}});
}

namespace {

// Gives what root left in `dir`, and below it, to the store's owner: root's
// leftovers of earlier runs (tokens, temporaries, lock files) no longer
// stop the user. Links are changed themselves, never followed.
void mendOwnership(int dirFd, const Owner& owner, int depth) {
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> subdirs;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A file with another name too may be none of the store's: a hard link
    // that someone planted to a file of root's.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) continue;
    if (st.st_uid == 0 && ::fchownat(dirFd, e->d_name, owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0)
      log::Debug("leftover not given to the store's owner", {{"name", std::string(name)}, {"error", ErrnoText(errno)}});
    if (S_ISDIR(st.st_mode)) subdirs.emplace_back(name);
  }
  for (const auto& name : subdirs) {
    if (depth >= 8) break;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) mendOwnership(fd, owner, depth + 1);
  }
  ::closedir(d);
}

}  // namespace

void mendStore(const fs::path& dir) {
  const auto owner = storeOwner(dir);
  if (!owner) return;
  std::error_code ec;
  for (fs::path p = fs::absolute(dir, ec); !ec && p != p.parent_path(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || st.st_uid != 0) break;
    if (::lchown(p.c_str(), owner->uid, owner->gid) != 0) break;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) mendOwnership(fd, *owner, 0);
}

}  // namespace detail

std::string OwnerHint(const fs::path& path) {
  const uid_t me = ::geteuid();
  if (me == 0) return {};
  fs::path foreign;
  uid_t owner = 0;
  bool ours = false;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      if (st.st_uid == me) {
        ours = true;
        break;
      }
      foreign = p;
      owner = st.st_uid;
    }
    if (p == p.parent_path()) break;
  }
  if (!ours || foreign.empty()) return {};
  std::string who = fmt::format("uid {}", owner);
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(owner, &pw, buf.data(), buf.size(), &found) == 0 && found)
    who = fmt::format("{} (uid {})", found->pw_name, owner);
  // One command mends the folder and all in it; a "remove" could cost the
  // session, or be refused for a folder of root's with files in it.
  struct stat st {};
  const fs::path mend = ::lstat(foreign.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? foreign : foreign.parent_path();
  return fmt::format("{} is owned by {}; run 'sudo chown -R {}:{} {}'", foreign.string(), who, me, ::getegid(),
                     mend.string());
}

Error WithOwnerHint(const Error& err, const fs::path& path) {
  const OSError* os = err.Find<OSError>();
  if (!os || (os->errnum != EACCES && os->errnum != EPERM)) return err;
  std::string hint = OwnerHint(path);
  if (hint.empty()) return err;
  return Error::WithCause(err.Text() + ": " + hint, err);
}

}  // namespace zrk::file
