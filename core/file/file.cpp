#include "core/file/file.hpp"

#include "core/base/log.hpp"
#include "core/file/internal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace zrk::file {

namespace fs = std::filesystem;

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r: returns the text, which may or may not be `buf`.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, const fs::path& path, int err) {
  return Error::Typed(fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)), OSError{err});
}

bool IsNotExist(const Error& e) {
  const OSError* os = e.Find<OSError>();
  return os && os->errnum == ENOENT;
}

Expected<std::string> ReadFile(const fs::path& path) { return ReadFileUpTo(path, std::string::npos); }

Expected<std::string> ReadFileUpTo(const fs::path& path, std::size_t limit) {
  return ReadFileUpTo(Context::Background(), path, limit);
}

namespace detail {

std::string randomEnd() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[random() % (sizeof kChars - 1)];
  return out;
}

Unlocked& unlocked() {
  static Unlocked* u = new Unlocked;  // never destroyed: a beat may run at exit
  return *u;
}

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace detail

using namespace detail;

namespace {

// Waits until `fd` has something to read or the context ends. A regular
// file never makes a reader wait, so only other sources are polled.
class ReadWait {
 public:
  ReadWait(const Context& ctx, int fd) : ctx_(ctx), fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return;
    polls_ = true;
    try {
      wake_ = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    } catch (const std::exception&) {
      return;
    }
    if (wake_->get() < 0) return;  // then the context is looked at every tenth of a second
    // The callback shares the descriptor: one that runs on another thread
    // while the read ends still writes to it, never to a reused number.
    id_ = ctx_.OnDone([w = wake_] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto r = ::write(w->get(), &one, sizeof one);
    });
  }
  ReadWait(const ReadWait&) = delete;
  ReadWait& operator=(const ReadWait&) = delete;
  ~ReadWait() {
    if (id_) ctx_.RemoveCallback(id_);
  }

  // Nothing when `fd` is ready, else the context's error.
  std::optional<Error> Wait() {
    for (;;) {
      if (auto err = ctx_.Err()) return err;
      if (!polls_) return std::nullopt;
      const bool woken = wake_ && wake_->get() >= 0;
      pollfd p[2] = {{fd_, POLLIN, 0}, {woken ? wake_->get() : -1, POLLIN, 0}};
      const int n = ::poll(p, woken ? 2 : 1, woken ? -1 : 100);
      if (n < 0 && errno != EINTR) return std::nullopt;  // the read then reports the fault
      if (n > 0 && p[0].revents != 0) return ctx_.Err();
    }
  }

 private:
  const Context& ctx_;
  int fd_;
  bool polls_ = false;
  std::shared_ptr<Fd> wake_;
  std::uint64_t id_ = 0;
};

constexpr std::size_t kChunk = 65536;

// Opens the string's spare room after the `used` bytes for a read, growing
// it by doubling when there is none, but never past `cap`: a bounded read
// does not hold twice what it may return.
void makeRoom(std::string& out, std::size_t used, std::size_t cap) {
  if (out.capacity() <= used) out.reserve(std::min(std::max(used + kChunk, out.capacity() * 2), cap));
  out.resize(std::min(out.capacity(), cap));
}

Expected<std::string> readFd(const Context& ctx, int fd, std::string_view name, std::size_t limit) {
  std::string out;
  std::size_t used = 0;
  ReadWait wait(ctx, fd);
  try {
    struct stat st {};
    // A regular file's size and one byte to see its end: no growth.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      out.reserve(std::min(static_cast<std::size_t>(st.st_size), limit - 1) + 1);
    while (used < limit) {
      if (auto err = wait.Wait()) return Fail(Error::Wrap(fmt::format("read {}", name), *err));
      makeRoom(out, used, limit);
      ssize_t n = ::read(fd, out.data() + used, out.size() - used);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail(PathError("read", name, errno));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
  } catch (const std::exception&) {
    return Fail(PathError("read", name, ENOMEM));
  }
  out.resize(used);
  return out;
}

// A FIFO opens at once, without waiting for a writer, so that the wait
// happens in the read, where the context can end it.
int openToRead(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

Error tooLarge(std::string_view name, std::size_t limit) {
  return Error::New(fmt::format("read {}: larger than {}", name, SizeText(limit)));
}

// The whole of `fd` up to `limit`; a byte more is the error of a source
// that is too large. A regular file's size tells it before any read.
Expected<std::string> readWhole(const Context& ctx, int fd, std::string_view name, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit)
    return Fail(tooLarge(name, limit));
  auto text = readFd(ctx, fd, name, limit == std::string::npos ? limit : limit + 1);
  if (text && text->size() > limit) return Fail(tooLarge(name, limit));
  return text;
}

}  // namespace

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

Expected<std::string> ReadFdUpTo(const Context& ctx, int fd, std::string_view name, std::size_t limit) {
  return readFd(ctx, fd, name, limit);
}

Expected<std::string> ReadFileUpTo(const Context& ctx, const fs::path& path, std::size_t limit) {
  Fd fd(openToRead(path));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  return readFd(ctx, fd.get(), path.string(), limit);
}

Expected<std::string> ReadStoreFile(const fs::path& path, std::size_t limit) {
  // Reached without links another user could have placed, and, run as
  // root, with one name.
  auto placed = placeInStore(path, true);
  if (!placed) return std::unexpected(placed.error());
  Fd fd(*placed
            ? ::openat((*placed)->dir.get(), (*placed)->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
            : openToRead(path));
  const fs::path& at = *placed ? (*placed)->path : path;
  if (fd.get() < 0) return Fail(PathError("open", at, errno));
  if (*placed && (*placed)->session.asRoot)
    if (Status s = checkOneName(fd.get(), at); !s) return std::unexpected(s.error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", at, errno));
  // A directory keeps the read's own error.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return Fail(Error::New(fmt::format("read {}: not a regular file", path.string())));
  // Only a file of the user's or root's, as the descriptor read shows.
  if (Status s = checkFileOwner(*placed ? &(*placed)->session : nullptr, *placed ? (*placed)->dir.get() : -1, st, at);
      !s)
    return std::unexpected(s.error());
  // The size the file says, holes and all: no store file is that large.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit)
    return Fail(Error::Typed(fmt::format("read {}: {} bytes, larger than a store file may be ({})", path.string(),
                                         st.st_size, SizeText(limit)),
                             OSError{EFBIG}));
  auto text = readFd(Context::Background(), fd.get(), path.string(), limit + 1);
  if (text && text->size() > limit)
    return Fail(Error::Typed(
        fmt::format("read {}: larger than a store file may be ({})", path.string(), SizeText(limit)), OSError{EFBIG}));
  return text;
}

Expected<bool> StoreFileExists(const fs::path& path) {
  auto placed = placeInStore(path, true);
  if (!placed) return IsNotExist(placed.error()) ? Expected<bool>(false) : std::unexpected(placed.error());
  struct stat st {};
  if (!*placed) {
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Fail(PathError("stat", path, errno));
  }
  const Placed& p = **placed;
  Fd fd(::openat(p.dir.get(), p.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    return Fail(PathError("stat", p.path, errno));
  }
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", p.path, errno));
  if (Status s = checkFileOwner(&p.session, p.dir.get(), st, p.path); !s) return std::unexpected(s.error());
  return true;
}

Expected<std::string> ReadUserFile(const Context& ctx, const fs::path& path, std::size_t limit) {
  Fd fd(openToRead(path));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  return readWhole(ctx, fd.get(), path.string(), limit);
}

Expected<std::string> ReadUserInput(const Context& ctx, std::istream& in, std::size_t limit) {
  constexpr std::string_view kName = "standard input";
  if (in.rdbuf() == std::cin.rdbuf()) return readWhole(ctx, STDIN_FILENO, kName, limit);
  // Any other stream (a test's) is read piece by piece.
  std::string out;
  char buf[65536];
  try {
    while (in) {
      if (auto err = ctx.Err()) return Fail(Error::Wrap(fmt::format("read {}", kName), *err));
      in.read(buf, sizeof buf);
      out.append(buf, static_cast<std::size_t>(in.gcount()));
      if (out.size() > limit) return Fail(tooLarge(kName, limit));
    }
  } catch (const std::exception&) {
    return Fail(PathError("read", kName, ENOMEM));
  }
  if (in.bad()) return Fail(PathError("read", kName, EIO));
  return out;
}

namespace {

void rememberTemporary(const struct stat& st) {
  Unlocked& u = unlocked();
  std::lock_guard lk(u.m);
  u.ownTemporaries.insert({st.st_dev, st.st_ino});
}

void forgetTemporary(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  Unlocked& u = unlocked();
  std::lock_guard lk(u.m);
  u.ownTemporaries.erase({st.st_dev, st.st_ino});
}

// A temporary `tmp` in the directory open as `dirFd` that no flock can
// tell about.
bool staleUnlocked(int dirFd, const struct stat& tmp) {
  struct stat d {};
  if (::fstat(dirFd, &d) != 0) return false;
  Unlocked& u = unlocked();
  std::lock_guard lk(u.m);
  return u.heldDirs.contains({d.st_dev, d.st_ino}) && !u.ownTemporaries.contains({tmp.st_dev, tmp.st_ino});
}

// True when `fd` may be taken as a stale temporary: no live writer holds
// its lock, or, where locks are refused, staleUnlocked.
bool noWriterHolds(int fd, int op, int dirFd, const struct stat& st) {
  if (::flock(fd, op | LOCK_NB) == 0) return true;
  return locksRefused(errno) && staleUnlocked(dirFd, st);
}

void syncDir(int dirFd) {
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // best effort: the rename itself has happened
  ::close(fd);
}

// The file a write of `path` lands in: symbolic links followed to their
// final target (which need not exist yet).
fs::path writeTarget(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return path;
    fs::path target(std::string(buf.data(), static_cast<std::size_t>(n)));
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;  // a loop: the write fails where the system says so
}

// A file to write, read or remove: its directory, open (for a path
// only), and its name there. In a store, the directory is reached from its
// base (placeInStore); otherwise by its path. With
// `followLink`, a link at the file leads to its target.
struct Where {
  Fd dir;
  fs::path dirPath;
  std::string name;
  fs::path path;
  std::optional<Session> giveTo;  // run as root in this user's store
};

// The user besides this one whose temporaries count as this run's there.
std::optional<uid_t> userOf(const Where& w) { return w.giveTo ? std::optional<uid_t>(w.giveTo->uid) : std::nullopt; }

Expected<Where> locate(const fs::path& path, bool followLink) {
  auto placed = placeInStore(path, followLink, true);
  if (!placed) return std::unexpected(placed.error());
  Where w;
  if (*placed) {
    w.dir = std::move((*placed)->dir);
    w.name = (*placed)->name;
    w.path = (*placed)->path;
    if ((*placed)->session.givesAway) w.giveTo = (*placed)->session;
  } else {
    // Outside the stores: a file of the caller's, by its path.
    w.path = followLink ? writeTarget(path) : path;
    w.name = w.path.filename().string();
    const fs::path dir = w.path.parent_path().empty() ? fs::path(".") : w.path.parent_path();
    w.dir = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (w.dir.get() < 0) return Fail(PathError("open", w.path, errno));
  }
  w.dirPath = w.path.parent_path().empty() ? fs::path(".") : w.path.parent_path();
  return w;
}

// A directory, open for a path only, as locate opens the directory of a
// file.
Expected<Fd> openDir(const fs::path& dir) {
  auto placed = openStoreDir(dir);
  if (!placed) return std::unexpected(placed.error());
  if (*placed) return std::move(**placed);
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", dir, errno));
  return fd;
}

// The prefix of the temporaries of an atomic write of `fileName`.
std::string temporaryPrefix(const fs::path& fileName) { return std::string(kTempPrefix) + fileName.string() + "."; }

// The prefix, then the six characters of a temporary's name; with
// `anyEnd`, the prefix and anything after it.
bool isTemporary(std::string_view entry, std::string_view prefix, bool anyEnd = false) {
  return entry.starts_with(prefix) && (anyEnd || entry.size() == prefix.size() + 6);
}

// The names in the directory open as `dirFd` that `keep` takes. Nothing
// for a directory that is gone, nor for one this user may write but not
// list (mode 0300): it keeps what it does not show.
Expected<std::vector<std::string>> namesIn(int dirFd, const fs::path& dir,
                                           const std::function<bool(std::string_view)>& keep) {
  std::vector<std::string> found;
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return found;
    if (errno == EACCES) {
      log::Debug("directory not listed, temporaries left", {{"path", dir.string()}});
      return found;
    }
    return Fail(PathError("open", dir, errno));
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return Fail(PathError("open", dir, errno));
  }
  while (struct dirent* e = ::readdir(d))
    if (keep(e->d_name)) found.emplace_back(e->d_name);
  ::closedir(d);
  return found;
}

// A temporary of this user (run as root: or of `user`, to whom root's are
// given), with one name: another's file linked there is no temporary.
bool ownTemporary(const struct stat& st, std::optional<uid_t> user) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == ::geteuid() || (user && st.st_uid == *user));
}

// Removes the temporary `name` when it is ownTemporary and no live writer
// holds it locked. Returns the errno of a failed unlink, else 0.
int removeIfStale(int dirFd, const std::string& name, std::optional<uid_t> user) {
  // Open for writing where it can be: NFS locks no descriptor that is not.
  int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;  // gone already, or not ours to open
  int rc = 0;
  struct stat held {};
  if (::fstat(fd, &held) == 0 && ownTemporary(held, user) && noWriterHolds(fd, LOCK_EX, dirFd, held)) {
    struct stat named {};
    // Still the file we locked (not renamed away meanwhile)?
    if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) rc = errno;
    }
  }
  ::close(fd);
  return rc;
}

// Removes the stale temporaries named by `prefix` (isTemporary) in the
// directory open as `dirFd`. Returns the first failure.
Status sweep(int dirFd, const fs::path& dir, std::string_view prefix, std::optional<uid_t> user, bool anyEnd = false) {
  auto found = namesIn(dirFd, dir, [&](std::string_view n) { return isTemporary(n, prefix, anyEnd); });
  if (!found) return std::unexpected(found.error());
  Status result;
  for (const auto& name : *found) {
    if (int err = removeIfStale(dirFd, name, user); err != 0 && result)
      result = Fail(PathError("remove", dir / name, err));
  }
  return result;
}

// Interrupted reservations are tried again this often, then given up.
constexpr int kReserveAttempts = 8;

// A new, locked temporary "<prefix>XXXXXX" for `target` in the directory
// open as `dirFd`; its name there goes to `name`.
Expected<int> makeTemporary(int dirFd, std::string_view prefix, const fs::path& target, std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string tmp = std::string(prefix) + randomEnd();
    int fd = ::openat(dirFd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    // The folder refused the new file: it is what needs mending.
    if (fd < 0) {
      const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
      return Fail(Error::Wrap(fmt::format("write {}", target.string()), PathError("create a file in", dir, errno)));
    }
    // The lock marks the temporary as live for sweepers; one that took it
    // away before the lock was ours leaves an unlinked file: start again.
    // Where the file system has no locks, sweepers cannot take any either,
    // so the temporary is safe unlocked.
    struct stat st {};
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    const bool refused = !locked && locksRefused(errno);
    if ((locked || refused) && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      if (refused) rememberTemporary(st);
      name = tmp;
      return fd;
    }
    ::close(fd);
  }
  return Fail(PathError("open", target, EAGAIN));
}

}  // namespace

Expected<PendingWrite> PendingWrite::Prepare(const fs::path& path, std::size_t reserve, FileMode mode) {
  return prepare(path, true, {}, reserve, mode);
}

Expected<PendingWrite> PendingWrite::Prepare(const fs::path& path, OwnTemporaries own, FileMode mode) {
  return prepare(path, false, std::string(own.prefix), 0, mode);
}

Expected<PendingWrite> PendingWrite::prepare(const fs::path& path, bool followLink, std::string prefix,
                                             std::size_t reserve, FileMode mode) {
  auto where = locate(path, followLink);
  if (!where) return std::unexpected(where.error());
  if (prefix.empty()) prefix = temporaryPrefix(where->name);

  mode_t perm = static_cast<mode_t>(mode.perm & 07777);
  if (mode.keepExisting) {
    struct stat st {};
    if (::fstatat(where->dir.get(), where->name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) perm = st.st_mode & 07777;
  }

  std::string tmp;
  auto made = makeTemporary(where->dir.get(), prefix, where->path, tmp);
  if (!made) return std::unexpected(made.error());
  PendingWrite pending(where->path, where->dirPath, std::move(prefix), (where->dirPath / tmp).string(), *made);
  pending.dirFd_ = where->dir.release();
  pending.name_ = where->name;
  pending.tmpName_ = std::move(tmp);
  if (where->giveTo) pending.user_ = where->giveTo->uid;
  // A new file is 0600; the explicit mode covers the others and any umask.
  if (::fchmod(pending.fd_, perm) != 0) return Fail(PathError("chmod", pending.target_, errno));
  // Root's file in a user's store is the user's, or not written at all.
  if (where->giveTo && ::fchown(pending.fd_, where->giveTo->uid, where->giveTo->gid) != 0)
    return Fail(handOverRefused(pending.target_, where->giveTo->uid, errno));
  if (reserve > 0) {
    // The blocks are taken without changing the size: a temporary left by
    // a kill before its commit reads as empty, not as zeros. Only a full
    // disk or quota refuses the write; any other failure (a file system
    // that cannot reserve, or a shim that says so in its own words) means
    // the file is written as it comes.
    int err = 0;
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
      err = ::fallocate(pending.fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(reserve)) == 0 ? 0 : errno;
      if (err != EINTR) break;
    }
    if (err == 0) {
      pending.reserved_ = reserve;
    } else if (err == ENOSPC || err == EDQUOT) {
      return Fail(PathError("write", pending.target_, err));
    } else {
      log::Debug("no room reserved", {{"path", pending.target_.string()}, {"error", ErrnoText(err)}});
    }
  }
  return pending;
}

Status PendingWrite::Write(std::string_view data) {
  if (fd_ < 0) return Fail(PathError("write", target_, EBADF));
  if (Status s = writeAll(fd_, data, target_); !s) {
    discard();
    return s;
  }
  written_ += data.size();
  return {};
}

Status PendingWrite::Commit(std::string_view data) {
  if (fd_ < 0) return Fail(PathError("write", target_, EBADF));
  auto fail = [&](Error e) -> Status {
    discard();
    return Fail(std::move(e));
  };
  // Leftovers of an earlier, killed write of this file (not before the
  // commit: they may hold what a caller still has to read); a failure to
  // remove one does not stop this write. Ours is locked, so it stays.
  (void)sweep(dirFd_, dir_, prefix_, user_);  // best effort
  if (Status s = writeAll(fd_, data, target_); !s) return fail(s.error());
  const std::size_t size = written_ + data.size();
  // Reserved blocks past the end go back to the file system.
  if (reserved_ > size && ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    return fail(PathError("write", target_, errno));
  if (::fsync(fd_) != 0) return fail(PathError("sync", target_, errno));
  // The temporary stays open (and locked) until it has its final name.
  if (::renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0)
    return fail(PathError("rename", target_, errno));
  forgetTemporary(fd_);
  ::close(fd_);  // synced above: nothing left to lose
  fd_ = -1;
  syncDir(dirFd_);
  ::close(std::exchange(dirFd_, -1));
  return {};
}

void PendingWrite::discard() {
  if (fd_ >= 0) {
    forgetTemporary(fd_);
    ::close(fd_);
    ::unlinkat(dirFd_, tmpName_.c_str(), 0);
    fd_ = -1;
  }
  if (dirFd_ >= 0) ::close(std::exchange(dirFd_, -1));
}

PendingWrite::PendingWrite(PendingWrite&& other) noexcept
    : target_(std::move(other.target_)),
      dir_(std::move(other.dir_)),
      prefix_(std::move(other.prefix_)),
      tmp_(std::move(other.tmp_)),
      fd_(std::exchange(other.fd_, -1)),
      reserved_(other.reserved_),
      written_(other.written_),
      dirFd_(std::exchange(other.dirFd_, -1)),
      name_(std::move(other.name_)),
      tmpName_(std::move(other.tmpName_)),
      user_(other.user_) {}

PendingWrite& PendingWrite::operator=(PendingWrite&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    dir_ = std::move(other.dir_);
    prefix_ = std::move(other.prefix_);
    tmp_ = std::move(other.tmp_);
    fd_ = std::exchange(other.fd_, -1);
    reserved_ = other.reserved_;
    written_ = other.written_;
    dirFd_ = std::exchange(other.dirFd_, -1);
    name_ = std::move(other.name_);
    tmpName_ = std::move(other.tmpName_);
    user_ = other.user_;
  }
  return *this;
}

PendingWrite::~PendingWrite() { discard(); }

Status WriteFileAtomic(const fs::path& path, std::string_view data, FileMode mode) {
  auto pending = PendingWrite::Prepare(path, 0, mode);
  if (!pending) return std::unexpected(pending.error());
  return pending->Commit(data);
}

namespace {

// Sweeps the temporaries of the file at `path` (`prefix` empty: those of
// its name); a directory that is gone holds none.
Status sweepOf(const fs::path& path, bool followLink, std::string prefix) {
  auto where = locate(path, followLink);
  if (!where) return IsNotExist(where.error()) ? Status{} : Status(std::unexpected(where.error()));
  if (prefix.empty()) prefix = temporaryPrefix(where->name);
  return sweep(where->dir.get(), where->dirPath, prefix, userOf(*where));
}

}  // namespace

Status RemoveTemporaries(const fs::path& dir) {
  auto fd = openDir(dir);
  if (!fd) return IsNotExist(fd.error()) ? Status{} : Status(std::unexpected(fd.error()));
  std::optional<uid_t> user;
  if (auto s = sessionOf(dir); s && *s && (*s)->givesAway) user = (*s)->uid;
  return sweep(fd->get(), dir.empty() ? fs::path(".") : dir, kTempPrefix, user, true);
}

Status RemoveTemporariesOf(const fs::path& path) { return sweepOf(path, true, {}); }

Status RemoveTemporariesOf(const fs::path& path, OwnTemporaries own) {
  return sweepOf(path, false, std::string(own.prefix));
}

Expected<std::vector<std::string>> ReadStaleTemporaries(const fs::path& path) {
  auto where = locate(path, true);
  if (!where) {
    if (IsNotExist(where.error())) return std::vector<std::string>();
    return std::unexpected(where.error());
  }
  const std::string prefix = temporaryPrefix(where->name);
  auto names = namesIn(where->dir.get(), where->dirPath, [&](std::string_view n) { return isTemporary(n, prefix); });
  if (!names) return std::unexpected(names.error());

  struct Left {
    struct timespec mtime;
    std::string content;
  };
  std::vector<Left> found;
  for (const auto& name : *names) {
    const fs::path tmp = where->dirPath / name;
    int fd = ::openat(where->dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;  // renamed or swept meanwhile
    struct stat st {};
    // A live writer holds its temporary's lock until the rename. Only the
    // temporaries of this user (run as root: and of the store's user)
    // count.
    if (::fstat(fd, &st) != 0 || !ownTemporary(st, userOf(*where)) ||
        !noWriterHolds(fd, LOCK_SH, where->dir.get(), st)) {
      ::close(fd);
      continue;
    }
    Left left{st.st_mtim, {}};
    char buf[4096];
    int err = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      left.content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (err != 0) return Fail(PathError("read", tmp, err));
    found.push_back(std::move(left));
  }
  std::ranges::stable_sort(found, [](const Left& a, const Left& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  std::vector<std::string> out;
  for (auto& left : found) out.push_back(std::move(left.content));
  return out;
}

Status MakeDirs(const fs::path& dir, unsigned perm) {
  if (dir.empty()) return {};
  // In a store: made one folder at a time from its base.
  auto placed = openStoreDir(dir, {.create = true, .perm = perm, .changes = true});
  if (!placed) return std::unexpected(placed.error());
  if (*placed) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  // Each folder from the top down, made and opened on the descriptor of
  // the one above: one step a folder, whatever the length of the path.
  Fd top(::open(dir.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return Fail(PathError("mkdir", dir, errno));
  auto made = walkNames(
      std::move(top), dir.is_absolute() ? "/" : "", partsOf(dir), true, [&](const Step& at) -> Expected<Next> {
        if (at.name != ".." && ::mkdirat(at.dirFd, at.name.c_str(), static_cast<mode_t>(perm & 07777)) != 0 &&
            errno != EEXIST)
          return Fail(PathError("mkdir", at.next, errno));
        // Another invocation may have made it meanwhile; what
        // stands there that is no folder stops the walk.
        Fd next(::openat(at.dirFd, at.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (next.get() < 0) return Fail(PathError("mkdir", at.next, ENOTDIR));
        return Next::Into(std::move(next));
      });
  if (!made) return std::unexpected(made.error());
  return {};
}

Expected<std::string> MakeTempDir(const fs::path& base, std::string_view prefix) {
  std::string dir = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(dir.data())) return Fail(PathError("mkdtemp", dir, errno));
  return dir;
}

Expected<std::string> MakeTempFile(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::string path = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  ::close(fd);
  return path;
}

Expected<std::vector<std::string>> ListDir(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(PathError("open", dir, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(PathError("read", dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

namespace detail {

int listAt(int dirFd, const char* name, Listing& out) {
  out.dir = Fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.dir.get() < 0) return errno;
  // The stream takes a descriptor of its own: `dir` stays for the calls on the names.
  const int listed = ::openat(out.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return errno;
  DIR* d = ::fdopendir(listed);
  if (!d) {
    const int err = errno;
    ::close(listed);
    return err;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(out.names.begin(), out.names.end());
  return 0;
}

int removeTreeAt(int dirFd, const char* name, int depth) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  if (depth > 64) return ELOOP;
  Listing in;
  if (const int e = listAt(dirFd, name, in); e != 0) return e == ENOENT ? 0 : e;
  int err = 0;
  for (const auto& n : in.names)
    if (int e = removeTreeAt(in.dir.get(), n.c_str(), depth + 1); e != 0 && err == 0) err = e;
  if (err != 0) return err;
  return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace detail

Status RemoveFile(const fs::path& path) {
  auto placed = placeInStore(path, false, true);
  if (!placed) return IsNotExist(placed.error()) ? Status{} : Status(std::unexpected(placed.error()));
  if (*placed) {
    if (::unlinkat((*placed)->dir.get(), (*placed)->name.c_str(), 0) != 0 && errno != ENOENT)
      return Fail(PathError("remove", path, errno));
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", path, errno));
  return {};
}

Status RemoveAll(const fs::path& path) {
  auto placed = placeInStore(path, false, true);
  if (!placed) return IsNotExist(placed.error()) ? Status{} : Status(std::unexpected(placed.error()));
  if (*placed) {
    if (int err = removeTreeAt((*placed)->dir.get(), (*placed)->name.c_str()); err != 0)
      return Fail(PathError("remove", path, err));
    return {};
  }
  std::error_code ec;
  try {
    fs::remove_all(path, ec);
  } catch (const std::exception&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail(PathError("remove", path, ec.value()));
  return {};
}

namespace {

// A folder of another's, met in a tree: its path, its owner and the owner
// of the folder above it.
struct Foreign {
  fs::path at;
  uid_t owner = 0;
  uid_t aboveOwner = 0;
};

// The first folder in the tree at `name` in the folder open as `dirFd`
// (depth first, names in byte order) of an owner `ours` does not take,
// with its path under `at`. Links are not followed.
Expected<std::optional<Foreign>> folderOfAnother(int dirFd, const std::string& name, const fs::path& at,
                                                 const std::function<bool(uid_t)>& ours, int depth) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<Foreign>();
    return Fail(PathError("stat", at, errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::optional<Foreign>();
  if (!ours(st.st_uid)) {
    struct stat above {};
    if (::fstat(dirFd, &above) != 0) above.st_uid = static_cast<uid_t>(-1);
    return std::optional<Foreign>({at, st.st_uid, above.st_uid});
  }
  if (depth > 64) return Fail(PathError("open", at, ELOOP));
  Listing in;
  if (const int e = listAt(dirFd, name.c_str(), in); e != 0) return Fail(PathError("open", at, e));
  for (const auto& n : in.names) {
    auto found = folderOfAnother(in.dir.get(), n, at / n, ours, depth + 1);
    if (!found || *found) return found;
  }
  return std::optional<Foreign>();
}

}  // namespace

Status RemoveWhole(const fs::path& path) {
  auto placed = placeInStore(path, false, true);
  if (!placed) return IsNotExist(placed.error()) ? Status{} : Status(std::unexpected(placed.error()));
  Where w;
  if (*placed) {
    w.dir = std::move((*placed)->dir);
    w.name = (*placed)->name;
    w.path = (*placed)->path;
  } else {
    w.path = path;
    w.name = path.filename().string();
    w.dir = Fd(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (w.dir.get() < 0) return errno == ENOENT ? Status{} : Fail(PathError("remove", path, errno));
  }
  // Run as a user, a folder of another's could not be emptied: half a
  // session removed is worse than none. Run as root in a store, a third
  // user's folder is not emptied either: it is not the session's to lose.
  const Session* root = *placed && (*placed)->session.asRoot ? &(*placed)->session : nullptr;
  const uid_t me = ::geteuid();
  const auto ours = [&](uid_t owner) { return root ? !thirdUser(*root, owner) : owner == me; };
  if (*placed || !hostRoot()) {
    auto other = folderOfAnother(w.dir.get(), w.name, w.path, ours, 0);
    if (!other) return Fail(WithOwnerHint(other.error(), w.path));
    if (*other)
      return Fail(root ? thirdUsersFolder(*root, (*other)->at, (*other)->owner, (*other)->aboveOwner)
                       : WithOwnerHint(PathError("remove", (*other)->at, EACCES), (*other)->at));
  }
  if (int err = removeTreeAt(w.dir.get(), w.name.c_str()); err != 0)
    return Fail(WithOwnerHint(PathError("remove", w.path, err), w.path));
  return {};
}

}  // namespace zrk::file
