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
  // From the path up, each folder above it named by cutting the text short
  // in place: one step a folder, whatever the length of the path.
  std::string text = path.string();
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == '/') --end;
  std::size_t foreign = 0;  // the length of the topmost entry of another's
  uid_t owner = 0;
  bool ours = false;
  while (end > 0) {
    const char kept = end < text.size() ? text[end] : '\0';
    if (end < text.size()) text[end] = '\0';
    struct stat st {};
    const bool found = ::lstat(text.c_str(), &st) == 0;
    if (end < text.size()) text[end] = kept;
    if (found) {
      if (st.st_uid == me) {
        ours = true;
        break;
      }
      foreign = end;
      owner = st.st_uid;
    }
    if (end == 1 && text[0] == '/') break;
    const std::size_t slash = text.rfind('/', end - 1);
    if (slash == std::string::npos) break;
    end = slash == 0 ? 1 : slash;
    while (end > 1 && text[end - 1] == '/') --end;
  }
  if (!ours || foreign == 0) return {};
  const fs::path at = text.substr(0, foreign);
  const std::string who = detail::userText(owner);
  // One command mends the folder and all in it; a "remove" could cost the
  // session, or be refused for a folder of root's with files in it.
  struct stat st {};
  const fs::path mend = ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? at : at.parent_path();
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
