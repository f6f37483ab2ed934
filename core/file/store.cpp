// Run as root, the program's stores are reached one folder at a time from
// their base, each opened relative to the one above it: what another user
// places there (a link, a folder of theirs) cannot lead root out of the
// store, nor be swapped in once a folder is open.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/file/file.hpp"
#include "core/file/internal.hpp"

namespace zrk::file {

namespace fs = std::filesystem;

namespace detail {

namespace {

// The user sudo ran for, as sudo says it.
std::optional<uid_t> sudoUid() {
  const char* text = std::getenv("SUDO_UID");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || n == 0 || n >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
    return std::nullopt;
  return static_cast<uid_t>(n);
}

// "/a/b/" and "/a/./b" as "/a/b".
fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::absolute(p.empty() ? fs::path(".") : p, ec).lexically_normal();
  if (ec) return {};
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

bool writableByOthers(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !privateGroupOf(st.st_gid, st.st_uid);
}

// A folder only root can change: no one else can place a link there.
bool rootsOnly(const struct stat& st) { return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

Error linkRefused(const fs::path& path) {
  return Error::Typed(fmt::format("open {}: a link that zrk, run as root, does not follow", path.string()),
                      OSError{ELOOP});
}

// Why the folder `st` at `path` cannot keep a sign-in of the session's
// user; empty when it can. `above`: a folder above the base, whose entries
// a sticky bit keeps from others.
std::string unfit(const Session& s, const fs::path& path, const struct stat& st, bool above) {
  if (st.st_uid != 0 && st.st_uid != s.uid)
    return fmt::format("{} is owned by {}, not by {}root", path.string(), userText(st.st_uid),
                       s.uid == 0 ? "" : userText(s.uid) + " or ");
  if (writableByOthers(st) && !(above && (st.st_mode & S_ISVTX)))
    return fmt::format("{} (owned by {}) can be written by other users", path.string(), userText(st.st_uid));
  return {};
}

}  // namespace

bool privateGroupOf(gid_t gid, uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &user) != 0 || !user || user->pw_gid != gid) return false;
  const std::string name = user->pw_name;
  std::vector<char> gbuf(65536);
  struct group gr {};
  struct group* group = nullptr;
  if (::getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &group) != 0 || !group || name != group->gr_name) return false;
  for (char** m = group->gr_mem; m && *m; ++m)
    if (name != *m) return false;
  return true;
}

std::optional<Session> rootSession() {
  if (::geteuid() != 0) return std::nullopt;
  const char* home = std::getenv("HOME");
  Session s;
  s.base = normal(home && *home ? fs::path(home) : fs::path("."));
  struct stat st {};
  if (s.base.empty() || ::stat(s.base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  // Under sudo, a home of neither root nor the user who ran it is a third
  // user's: nothing is given to them, and no sign-in is kept there.
  if (const auto sudo = sudoUid(); sudo && st.st_uid != 0 && st.st_uid != *sudo) {
    s.uid = *sudo;
    s.gid = static_cast<gid_t>(-1);
  }
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (::getpwuid_r(s.uid, &pw, buf.data(), buf.size(), &user) == 0 && user) s.gid = user->pw_gid;
  s.givesAway = s.uid != 0 && st.st_uid == s.uid;
  return s;
}

std::optional<fs::path> underBase(const Session& s, const fs::path& path) {
  const fs::path p = normal(path);
  if (p.empty()) return std::nullopt;
  const fs::path rel = p.lexically_relative(s.base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (rel == ".") return fs::path();
  return rel;
}

Expected<Fd> walkDown(const Session& s, const fs::path& rel, const Walk& how) {
  Fd fd(::open(s.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", s.base, errno));
  fs::path at = s.base;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", at, errno));
  if (how.strangers && st.st_uid != 0 && st.st_uid != s.uid) return Fail(PathError("open", at, EACCES));
  if (how.each)
    if (Status ok = how.each(at, st); !ok) return std::unexpected(ok.error());
  for (const auto& part : rel) {
    const std::string name = part.string();
    at /= part;
    int next = ::openat(fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && how.create) {
      if (::mkdirat(fd.get(), name.c_str(), static_cast<mode_t>(how.perm & 07777)) != 0 && errno != EEXIST)
        return Fail(PathError("mkdir", at, errno));
      next = ::openat(fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat made {};
      if (next >= 0 && s.givesAway && ::fstat(next, &made) == 0 && made.st_uid == 0)
        (void)::fchownat(next, "", s.uid, s.gid, AT_EMPTY_PATH);  // only one root has just made
    }
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      const int err = errno;
      struct stat link {};
      if (::fstatat(fd.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
        return Fail(PathError(how.create ? "mkdir" : "open", at, err));
      if (link.st_uid != 0 || !rootsOnly(st)) return Fail(linkRefused(at));
      next = ::openat(fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (next < 0) return Fail(PathError("open", at, errno));
    fd = Fd(next);
    if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", at, errno));
    if (how.strangers && st.st_uid != 0 && st.st_uid != s.uid) return Fail(PathError("open", at, EACCES));
    if (how.each)
      if (Status ok = how.each(at, st); !ok) return std::unexpected(ok.error());
    if (how.mend && s.givesAway && st.st_uid == 0) (void)::fchownat(fd.get(), "", s.uid, s.gid, AT_EMPTY_PATH);
  }
  return fd;
}

Expected<std::optional<Placed>> placeAsRoot(const fs::path& path, bool followLink) {
  auto s = rootSession();
  if (!s) return std::optional<Placed>();
  auto rel = underBase(*s, path);
  if (!rel || rel->empty()) return std::optional<Placed>();
  fs::path file = s->base / *rel;
  // A link at the file is followed, as far as it stays in the store and is
  // root's or the session user's.
  for (int hops = 0; followLink; ++hops) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops >= 40 || (st.st_uid != 0 && st.st_uid != s->uid)) return Fail(linkRefused(file));
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(file.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return Fail(linkRefused(file));
    const fs::path target(std::string(buf.data(), static_cast<std::size_t>(n)));
    const fs::path next = target.is_absolute() ? target : file.parent_path() / target;
    auto nextRel = underBase(*s, next);
    if (!nextRel || nextRel->empty()) return Fail(linkRefused(file));
    file = s->base / *nextRel;
    rel = nextRel;
  }
  auto dir = walkDown(*s, rel->parent_path(), {});
  if (!dir) {
    if (IsNotExist(dir.error())) return Fail(PathError("open", file, ENOENT));
    return std::unexpected(dir.error());
  }
  Placed placed{std::move(*dir), rel->filename().string(), file, *s};
  return std::optional<Placed>(std::move(placed));
}

Expected<std::optional<Fd>> openDirAsRoot(const fs::path& dir, const Walk& how) {
  auto s = rootSession();
  if (!s) return std::optional<Fd>();
  auto rel = underBase(*s, dir);
  if (!rel) return std::optional<Fd>();
  auto fd = walkDown(*s, *rel, how);
  if (!fd) return std::unexpected(fd.error());
  return std::optional<Fd>(std::move(*fd));
}

Status checkOneName(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1)
    return Fail(Error::Typed(fmt::format("open {}: a file with {} names (hard links), not used when run as root",
                                         path.string(), st.st_nlink),
                             OSError{EMLINK}));
  return {};
}

}  // namespace detail

using namespace detail;

Status CheckPrivateStore(const fs::path& dir) {
  auto s = rootSession();
  if (!s) return {};
  auto rel = underBase(*s, dir);
  if (!rel) return {};
  auto refuse = [](const std::string& why) { return Fail(Error::Typed(why, OSError{EACCES})); };
  // Above the base: one who may rename the base may put a folder of
  // theirs in its place.
  for (fs::path p = s->base.parent_path();; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0)
      if (std::string why = unfit(*s, p, st, true); !why.empty()) return refuse(why);
    if (p == p.parent_path()) break;
  }
  // From the base down, as far as the folders stand: one still missing is
  // made by root, for the session's user.
  auto fd = walkDown(*s, *rel, {.each = [&](const fs::path& at, const struct stat& st) -> Status {
    if (std::string why = unfit(*s, at, st, false); !why.empty()) return refuse(why);
    return {};
  }});
  if (!fd && !IsNotExist(fd.error())) return std::unexpected(fd.error());
  return {};
}

}  // namespace zrk::file
