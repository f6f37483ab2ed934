#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/file/file.hpp"
#include "core/file/internal.hpp"

namespace zrk::file {

namespace fs = std::filesystem;

namespace detail {

std::string userText(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
    return fmt::format("{} (uid {})", found->pw_name, uid);
  return fmt::format("uid {}", uid);
}

namespace {

// Gives what root left in `dir`, and below it, to the store's owner: root's
// leftovers of earlier runs (tokens, temporaries, lock files) no longer
// stop the user. Each entry is opened itself (a link not followed, nothing
// waited on) and given on that descriptor once it is checked there, so that
// nothing put in its place meanwhile is given: folders, links, and regular
// files of one name (one with more may be another's file of root's, linked
// here).
void mendOwnership(int dirFd, const Session& s, int depth) {
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> subdirs;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Fd fd(::openat(dirFd, e->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_uid != 0) continue;
    const bool dir = S_ISDIR(st.st_mode);
    if (!dir && !S_ISLNK(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) continue;
    if (dir) subdirs.emplace_back(name);
    if (::fchownat(fd.get(), "", s.uid, s.gid, AT_EMPTY_PATH) != 0)
      log::Debug("leftover not given to the store's owner", {{"name", std::string(name)}, {"error", ErrnoText(errno)}});
  }
  for (const auto& name : subdirs) {
    if (depth >= 8) break;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) mendOwnership(fd, s, depth + 1);
  }
  ::closedir(d);
}

}  // namespace

Status mendStore(const fs::path& dir) {
  const auto s = sessionOf(dir);
  if (!s) return std::unexpected(s.error());
  if (!*s) return {};
  // A store reached through a link another user placed, or in a folder
  // that is not this user's, is reported here, before the lock.
  auto reached = openStoreDir(dir, {.changes = true});
  if (!reached) return IsNotExist(reached.error()) ? Status{} : Status(std::unexpected(reached.error()));
  if (!(*s)->givesAway) return {};
  auto fd = openStoreDir(dir, {.mend = true, .strangers = true});
  if (!fd || !*fd) return {};
  const int listed = ::openat((*fd)->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed >= 0) mendOwnership(listed, **s, 0);
  return {};
}

}  // namespace detail

std::string OwnerHint(const fs::path& path) {
  const uid_t me = ::geteuid();
  if (me == 0) return {};
  // From the top down, one step a folder whatever the length of the path:
  // the topmost entry of another's below the last of this user's, or below
  // HOME, which may be anyone's (a volume, the host's temporary folder).
  detail::Fd top(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return {};
  const auto session = detail::sessionOf(path);
  const std::optional<fs::path> home =
      session && *session && !(*session)->inCwd ? std::optional<fs::path>((*session)->base) : std::nullopt;
  bool ours = false;
  struct Foreign {
    fs::path at;
    uid_t owner;
    bool folder;
  };
  std::optional<Foreign> foreign;
  (void)detail::walkNames(std::move(top), path.is_absolute() ? "/" : "", detail::partsOf(path), true,
                          [&](const detail::Step& at) -> Expected<detail::Next> {
                            struct stat st {};
                            if (::fstatat(at.dirFd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                              return detail::Next::Stop();
                            if (st.st_uid == me || at.next == home) {
                              ours = true;
                              foreign.reset();
                            } else if (!foreign) {
                              foreign = Foreign{at.next, st.st_uid, S_ISDIR(st.st_mode)};
                            }
                            detail::Fd next(::openat(at.dirFd, at.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                            if (next.get() < 0) return detail::Next::Stop();
                            return detail::Next::Into(std::move(next));
                          });
  if (!ours || !foreign) return {};
  const fs::path& at = foreign->at;
  const uid_t owner = foreign->owner;
  const std::string who = detail::userText(owner);
  // One command mends the folder and all in it; a "remove" could cost the
  // session, or be refused for a folder of root's with files in it.
  const fs::path mend = foreign->folder ? at : at.parent_path();
  return fmt::format("{} is owned by {}; run 'sudo chown -R {}:{} {}'", at.string(), who, me, ::getegid(),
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
