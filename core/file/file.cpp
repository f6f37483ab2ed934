#include "core/file/file.hpp"

#include "core/base/log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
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

namespace {

// A descriptor closed with the value.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits until `fd` has something to read or the context ends. A regular
// file never makes a reader wait, so only other sources are polled.
class ReadWait {
 public:
  ReadWait(const Context& ctx, int fd) : ctx_(ctx), fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return;
    polls_ = true;
    try {
      wake_ = std::make_shared<OwnedFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    } catch (const std::exception&) {
      return;
    }
    if (wake_->fd < 0) return;  // then the context is looked at every tenth of a second
    // The callback shares the descriptor: one that runs on another thread
    // while the read ends still writes to it, never to a reused number.
    id_ = ctx_.OnDone([w = wake_] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto r = ::write(w->fd, &one, sizeof one);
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
      const bool woken = wake_ && wake_->fd >= 0;
      pollfd p[2] = {{fd_, POLLIN, 0}, {woken ? wake_->fd : -1, POLLIN, 0}};
      const int n = ::poll(p, woken ? 2 : 1, woken ? -1 : 100);
      if (n < 0 && errno != EINTR) return std::nullopt;  // the read then reports the fault
      if (n > 0 && p[0].revents != 0) return ctx_.Err();
    }
  }

 private:
  const Context& ctx_;
  int fd_;
  bool polls_ = false;
  std::shared_ptr<OwnedFd> wake_;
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
  OwnedFd fd(openToRead(path));
  if (fd.fd < 0) return Fail(PathError("open", path, errno));
  return readFd(ctx, fd.fd, path.string(), limit);
}

Expected<std::string> ReadStoreFile(const fs::path& path) {
  OwnedFd fd(openToRead(path));
  if (fd.fd < 0) return Fail(PathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Fail(PathError("stat", path, errno));
  // A directory keeps the read's own error.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return Fail(Error::New(fmt::format("read {}: not a regular file", path.string())));
  return readFd(Context::Background(), fd.fd, path.string(), std::string::npos);
}

Expected<std::string> ReadUserFile(const Context& ctx, const fs::path& path, std::size_t limit) {
  OwnedFd fd(openToRead(path));
  if (fd.fd < 0) return Fail(PathError("open", path, errno));
  return readWhole(ctx, fd.fd, path.string(), limit);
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

// The answers of a file system that cannot lock at all: the lock is then
// left out.
bool locksRefused(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// Who what root makes in `dir` is given to: the owner of the nearest
// directory from `dir` up that is not root's (a run under sudo in a user's
// store, even in a folder an earlier run left as root's). Nothing when not
// run as root, or when the whole path is root's.
struct Owner {
  uid_t uid;
  gid_t gid;
};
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

// Where flock is refused, temporaries are not locked while written. This
// process's own are known by their file; the others in a directory are
// stale while this process holds the directory's lock by link, since every
// writer of a store's files holds it.
struct FileKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileKey&) const = default;
};
struct Unlocked {
  std::mutex m;
  std::multiset<FileKey> heldDirs;
  std::set<FileKey> ownTemporaries;
};
Unlocked& unlocked() {
  static Unlocked* u = new Unlocked;  // never destroyed: a beat may run at exit
  return *u;
}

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

// A temporary `tmp` in `dir` that no flock can tell about.
bool staleUnlocked(const fs::path& dir, const struct stat& tmp) {
  struct stat d {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &d) != 0) return false;
  Unlocked& u = unlocked();
  std::lock_guard lk(u.m);
  return u.heldDirs.contains({d.st_dev, d.st_ino}) && !u.ownTemporaries.contains({tmp.st_dev, tmp.st_ino});
}

// True when `fd` may be taken as a stale temporary: no live writer holds
// its lock, or, where locks are refused, staleUnlocked.
bool noWriterHolds(int fd, int op, const fs::path& dir, const struct stat& st) {
  if (::flock(fd, op | LOCK_NB) == 0) return true;
  return locksRefused(errno) && staleUnlocked(dir, st);
}

// Run as root in a user's store, what is made there is given to the user:
// no leftover of root's stands in the way of the user's next command.
void giveToStoreOwner(int fd, const fs::path& dir) {
  const auto owner = storeOwner(dir);
  if (!owner) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid == owner->uid && st.st_gid == owner->gid)) return;
  if (::fchown(fd, owner->uid, owner->gid) != 0)
    log::Debug("file not given to the store's owner", {{"path", dir.string()}, {"error", ErrnoText(errno)}});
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

void syncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// The prefix of the temporaries of an atomic write of `fileName`.
std::string temporaryPrefix(const fs::path& fileName) { return std::string(kTempPrefix) + fileName.string() + "."; }

// The prefix, then the six characters of mkostemp; with `anyEnd`, the
// prefix and anything after it.
bool isTemporary(std::string_view entry, std::string_view prefix, bool anyEnd = false) {
  return entry.starts_with(prefix) && (anyEnd || entry.size() == prefix.size() + 6);
}

// Removes the temporary when it is a regular file of this user (run as
// root: or of `owner`, to whom root's are given) that no live writer holds
// locked. Returns the errno of a failed unlink, else 0.
int removeIfStale(const fs::path& tmp, std::optional<Owner> owner) {
  // Open for writing where it can be: NFS locks no descriptor that is not.
  int fd = ::open(tmp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == EACCES) fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;  // gone already, or not ours to open
  int rc = 0;
  struct stat held {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      (held.st_uid == ::geteuid() || (owner && held.st_uid == owner->uid)) &&
      noWriterHolds(fd, LOCK_EX, tmp.parent_path(), held)) {
    struct stat named {};
    // Still the file we locked (not renamed away meanwhile)?
    if (::lstat(tmp.c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) rc = errno;
    }
  }
  ::close(fd);
  return rc;
}

// Removes the stale temporaries in `dir` named by `prefix` (isTemporary).
// Returns the first failure.
Status sweep(const fs::path& dir, std::string_view prefix, bool anyEnd = false) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    if (errno == ENOENT) return {};
    // A directory this user may write but not list (mode 0300) keeps what
    // it does not show.
    if (errno == EACCES) {
      log::Debug("directory not listed, temporaries left", {{"path", dir.string()}});
      return {};
    }
    return Fail(PathError("open", dir, errno));
  }
  std::vector<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    if (isTemporary(e->d_name, prefix, anyEnd)) found.emplace_back(e->d_name);
  }
  ::closedir(d);
  Status result;
  const auto owner = storeOwner(dir);
  for (const auto& name : found) {
    fs::path tmp = dir / name;
    if (int err = removeIfStale(tmp, owner); err != 0 && result) result = Fail(PathError("remove", tmp, err));
  }
  return result;
}

// Interrupted reservations are tried again this often, then given up.
constexpr int kReserveAttempts = 8;

// A new, locked temporary "<prefix>XXXXXX" for `target` in `dir`; its name
// goes to `name`.
Expected<int> makeTemporary(const fs::path& dir, std::string_view prefix, const fs::path& target, std::string& name) {
  const std::string tmpl = (dir / (std::string(prefix) + "XXXXXX")).string();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", target, errno));
    // The lock marks the temporary as live for sweepers; one that took it
    // away before the lock was ours leaves an unlinked file: start again.
    // Where the file system has no locks, sweepers cannot take any either,
    // so the temporary is safe unlocked.
    struct stat st {};
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    const bool refused = !locked && locksRefused(errno);
    if ((locked || refused) && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      if (refused) rememberTemporary(st);
      name.assign(buf.data());
      return fd;
    }
    ::close(fd);
  }
  return Fail(PathError("open", target, EAGAIN));
}

}  // namespace

Expected<PendingWrite> PendingWrite::Prepare(const fs::path& path, std::size_t reserve, FileMode mode) {
  fs::path target = writeTarget(path);
  std::string prefix = temporaryPrefix(target.filename());
  return prepare(std::move(target), std::move(prefix), reserve, mode);
}

Expected<PendingWrite> PendingWrite::Prepare(const fs::path& path, OwnTemporaries own, FileMode mode) {
  return prepare(path, std::string(own.prefix), 0, mode);
}

Expected<PendingWrite> PendingWrite::prepare(fs::path target, std::string prefix, std::size_t reserve, FileMode mode) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  mode_t perm = static_cast<mode_t>(mode.perm & 07777);
  if (mode.keepExisting) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) perm = st.st_mode & 07777;
  }

  std::string tmp;
  auto made = makeTemporary(dir, prefix, target, tmp);
  if (!made) return std::unexpected(made.error());
  PendingWrite pending(std::move(target), std::move(dir), std::move(prefix), std::move(tmp), *made);
  // mkostemp makes the file 0600; the explicit mode covers the others and
  // any umask.
  if (::fchmod(pending.fd_, perm) != 0) return Fail(PathError("chmod", pending.target_, errno));
  giveToStoreOwner(pending.fd_, pending.dir_);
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
  (void)sweep(dir_, prefix_);  // best effort
  if (Status s = writeAll(fd_, data, target_); !s) return fail(s.error());
  const std::size_t size = written_ + data.size();
  // Reserved blocks past the end go back to the file system.
  if (reserved_ > size && ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    return fail(PathError("write", target_, errno));
  if (::fsync(fd_) != 0) return fail(PathError("sync", target_, errno));
  // The temporary stays open (and locked) until it has its final name.
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return fail(PathError("rename", target_, errno));
  forgetTemporary(fd_);
  ::close(fd_);  // synced above: nothing left to lose
  fd_ = -1;
  syncDir(dir_);
  return {};
}

void PendingWrite::discard() {
  if (fd_ < 0) return;
  forgetTemporary(fd_);
  ::close(fd_);
  ::unlink(tmp_.c_str());
  fd_ = -1;
}

PendingWrite::PendingWrite(PendingWrite&& other) noexcept
    : target_(std::move(other.target_)),
      dir_(std::move(other.dir_)),
      prefix_(std::move(other.prefix_)),
      tmp_(std::move(other.tmp_)),
      fd_(std::exchange(other.fd_, -1)),
      reserved_(other.reserved_),
      written_(other.written_) {}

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
  }
  return *this;
}

PendingWrite::~PendingWrite() { discard(); }

Status WriteFileAtomic(const fs::path& path, std::string_view data, FileMode mode) {
  auto pending = PendingWrite::Prepare(path, 0, mode);
  if (!pending) return std::unexpected(pending.error());
  return pending->Commit(data);
}

Status RemoveTemporaries(const fs::path& dir) { return sweep(dir, kTempPrefix, true); }

Status RemoveTemporariesOf(const fs::path& path) {
  const fs::path target = writeTarget(path);
  return sweep(target.parent_path(), temporaryPrefix(target.filename()));
}

Status RemoveTemporariesOf(const fs::path& path, OwnTemporaries own) { return sweep(path.parent_path(), own.prefix); }

Expected<std::vector<std::string>> ReadStaleTemporaries(const fs::path& path) {
  const fs::path target = writeTarget(path);
  const fs::path dir = target.parent_path();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    if (errno == ENOENT) return std::vector<std::string>();
    return Fail(PathError("open", dir, errno));
  }
  const std::string prefix = temporaryPrefix(target.filename());
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (isTemporary(e->d_name, prefix)) names.emplace_back(e->d_name);
  }
  ::closedir(d);

  struct Left {
    struct timespec mtime;
    std::string content;
  };
  std::vector<Left> found;
  for (const auto& name : names) {
    const fs::path tmp = dir / name;
    int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;  // renamed or swept meanwhile
    struct stat st {};
    // A live writer holds its temporary's lock until the rename.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !noWriterHolds(fd, LOCK_SH, dir, st)) {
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
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  fs::path parent = dir.parent_path();
  // "a/b/" has the parent "a/b": step over the trailing separator.
  if (!dir.has_filename()) parent = parent.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status s = MakeDirs(parent, perm); !s) return s;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(perm & 07777)) != 0) {
    int err = errno;
    // Another invocation may have made it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, err));
  }
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    giveToStoreOwner(fd, parent.empty() ? fs::path(".") : parent);
    ::close(fd);
  }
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

Status RemoveFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", path, errno));
  return {};
}

Status RemoveAll(const fs::path& path) {
  std::error_code ec;
  try {
    fs::remove_all(path, ec);
  } catch (const std::exception&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail(PathError("remove", path, ec.value()));
  return {};
}

// ---- locks ------------------------------------------------------------------------

namespace {

// Beside a lock file: the lock its removers take, one at a time.
constexpr std::string_view kReplaceGuard = ".lock.replace";

// Lock files keep being replaced under a locker this often, then it gives up.
constexpr int kLockAttempts = 100;

// What an open of a lock file says of something at its path that this user
// cannot use: another user's file, a directory, a link, a device or FIFO.
bool unusable(int err) {
  return err == EACCES || err == EPERM || err == ELOOP || err == EISDIR || err == ENXIO || err == ETXTBSY;
}

// Where what stands in a locker's way is moved before it is removed: a
// folder of root's with files in it can be moved, not removed, by the user.
constexpr std::string_view kAsidePrefix = ".lock.stale.";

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

// Run as root in a user's store: the directory, the folders of root's above
// it up to the user's, and what is in it, are given to the user.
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

// The lock file at `path`, opened for reading and writing (made when
// missing), or -errno; anything but a regular file is ENXIO.
int openLockFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -ENXIO;
  }
  giveToStoreOwner(fd, path.parent_path());
  return fd;
}

// ---- who holds a lock ----

// Of a locker: where it runs and which process it is. Host, boot and PID
// namespace together tell whether its process can be looked at from here.
struct Holder {
  std::string host, boot, pidns, start, file;
  long pid = 0;
  long beat = 0;
};

std::string firstLine(const char* path) {
  auto text = ReadFileUpTo(path, 256);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
}

// The state and start time (clock ticks since boot) of a process, from
// /proc/<pid>/stat: empty when it is gone.
std::pair<char, std::string> processState(long pid) {
  auto text = ReadFileUpTo(fmt::format("/proc/{}/stat", pid), 4096);
  if (!text) return {0, {}};
  const auto paren = text->rfind(')');
  if (paren == std::string::npos) return {0, {}};
  std::vector<std::string> fields;
  std::size_t at = paren + 2;
  while (at < text->size() && fields.size() < 20) {
    const auto end = text->find(' ', at);
    fields.push_back(text->substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Fields from the state on: state is 3rd of the line, start time 22nd.
  if (fields.size() < 20 || fields[0].empty()) return {0, {}};
  return {fields[0][0], fields[19]};
}

Holder self() {
  static const Holder machine = [] {
    Holder h;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) h.host = name;
    for (char& c : h.host)
      if (c == '/' || c == ' ' || c == '\n') c = '_';
    h.boot = firstLine("/proc/sys/kernel/random/boot_id");
    std::error_code ec;
    h.pidns = fs::read_symlink("/proc/self/ns/pid", ec).string();
    return h;
  }();
  Holder h = machine;
  h.pid = ::getpid();
  h.start = processState(h.pid).second;
  return h;
}

std::string holderText(const Holder& h) {
  std::string text =
      fmt::format("host {}\nboot {}\npidns {}\npid {}\nstart {}\n", h.host, h.boot, h.pidns, h.pid, h.start);
  if (!h.file.empty()) text += fmt::format("file {}\nbeat {}\n", h.file, h.beat);
  return text;
}

Holder parseHolder(std::string_view text) {
  Holder h;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, sp);
    const std::string value(line.substr(sp + 1));
    if (key == "host") h.host = value;
    if (key == "boot") h.boot = value;
    if (key == "pidns") h.pidns = value;
    if (key == "start") h.start = value;
    if (key == "file") h.file = value;
    if (key == "pid" || key == "beat") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      (key == "pid" ? h.pid : h.beat) = end && *end == '\0' ? n : 0;
    }
  }
  return h;
}

// A holder whose process can be looked at from here.
bool onThisMachine(const Holder& h, const Holder& me) {
  return h.pid > 0 && !h.boot.empty() && h.host == me.host && h.boot == me.boot && h.pidns == me.pidns;
}

// Its process still runs (stopped counts as running), and is the same one,
// not a new process with its number.
bool alive(const Holder& h) {
  const auto [state, start] = processState(h.pid);
  if (state == 0 || state == 'Z' || state == 'X') return false;
  return h.start.empty() || start.empty() || start == h.start;
}

// Once a wait has lasted a second, one line on standard error about it.
class WaitNotice {
 public:
  explicit WaitNotice(std::string_view holderDoes) : does_(holderDoes), start_(std::chrono::steady_clock::now()) {}
  bool Due() const { return !does_.empty() && !shown_ && std::chrono::steady_clock::now() - start_ >= kAfter; }
  void Show(const Holder& h) {
    if (!Due()) return;
    shown_ = true;
    std::string who;
    if (h.pid > 0) {
      const bool elsewhere = !h.host.empty() && h.host != self().host;
      who = fmt::format(" (process {}{})", h.pid, elsewhere ? " on " + h.host : "");
    }
    const std::string line = fmt::format("Waiting for another invocation{}, which {}...\n", who, does_);
    (void)!::write(STDERR_FILENO, line.data(), line.size());  // advisory
  }

 private:
  static constexpr auto kAfter = std::chrono::seconds(1);
  std::string does_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

// What the lock file open as `fd` says of its holder.
Holder holderOf(int fd) {
  char buf[1024];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? parseHolder(std::string_view(buf, static_cast<std::size_t>(n))) : Holder{};
}

// The holder of a flock writes who it is into the lock file; on NFS synced,
// so that waiters on other hosts read it.
void writeHolder(int fd) {
  const std::string text = holderText(self());
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) return;  // only for the notice
  struct statfs fsInfo {};
  if (::fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type == NFS_SUPER_MAGIC) (void)::fdatasync(fd);
}

// Takes the lock of `fd`, waiting while `ctx` lets it; without a context it
// does not wait. 0 once held, else the errno (EWOULDBLOCK: busy).
Expected<int> lockFd(int fd, const Context* ctx, WaitNotice* notice = nullptr) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) return err;
    if (!ctx) return EWOULDBLOCK;
    if (notice && notice->Due()) notice->Show(holderOf(fd));
    if (Status s = ctx->Sleep(std::chrono::milliseconds(5)); !s) return std::unexpected(s.error());
  }
}

// A name beside `dir`'s lock that nothing has, for a leftover moved aside.
fs::path asideName(const fs::path& dir) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(kAsidePrefix);
  std::random_device random;
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return dir / name;
}

// Moves what stands at `path` aside (one rename, so that it never stands
// half-removed in a locker's way) and removes it as far as this user may:
// a folder of root's with files in it stays aside, where no locker looks.
Status moveAside(const fs::path& path, const fs::path& aside) {
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Fail(WithOwnerHint(PathError("remove", path, errno), path));
  }
  if (Status s = RemoveAll(aside); !s)
    log::Debug("leftover moved aside, not removed", {{"path", aside.string()}, {"error", s.error()}});
  return {};
}

// A guard of removers that this user cannot open (root's, of an earlier
// build) is moved aside. One that another remover made meanwhile in its
// place goes back, so that removers still take turns.
Status clearGuard(const fs::path& guard) {
  const fs::path aside = asideName(guard.parent_path());
  if (::rename(guard.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Fail(WithOwnerHint(PathError("remove", guard, errno), guard));
  }
  const int fd = ::open(aside.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::close(fd);
    (void)::link(aside.c_str(), guard.c_str());  // taken meanwhile: that one serves
    ::unlink(aside.c_str());
    return {};
  }
  if (fd >= 0) ::close(fd);
  return moveAside(aside, aside);
}

// Removes what stands at the lock file's path that this user cannot open
// (`err` says why). Removers take the guard's lock and try the path again
// first: one that saw the same leftover never removes the lock file another
// has just made and locked in its place. A locker only ever removes what it
// cannot open, so a lock file in use is never taken away.
Status replaceLeftover(const fs::path& path, int err, const Context* ctx) {
  const fs::path guardPath = path.parent_path() / kReplaceGuard;
  int g = openLockFile(guardPath);
  // A directory this user cannot write at all is named below, as the lock
  // file it cannot make.
  for (int attempt = 0; g < 0 && unusable(-g) && attempt < 8; ++attempt) {
    struct stat st {};
    if (::lstat(guardPath.c_str(), &st) != 0 || !clearGuard(guardPath)) break;
    g = openLockFile(guardPath);
  }
  if (g < 0) return Fail(WithOwnerHint(PathError("open", path, err), path));
  OwnedFd guard(g);
  const Context background = Context::Background();
  auto got = lockFd(guard.fd, ctx ? ctx : &background);
  if (!got) return std::unexpected(got.error());
  if (*got != 0 && !locksRefused(*got)) return Fail(PathError("lock", guardPath, *got));

  const int fd = openLockFile(path);
  if (fd >= 0) {
    ::close(fd);  // made again meanwhile: the caller opens it
    return {};
  }
  if (!unusable(-fd)) return Fail(PathError("open", path, -fd));
  if (Status s = moveAside(path, asideName(path.parent_path())); !s) return s;
  log::Debug("replaced what stood at a lock file's path", {{"path", path.string()}, {"error", ErrnoText(err)}});
  return {};
}

// ---- the lock where flock is refused ----

// The name its holders link their own files to.
constexpr std::string_view kLinkName = ".lock.link";

// The holder beats this often; a holder on another host that has not
// changed its file for staleAfter by a waiter's clock has left its lock.
constexpr auto kBeat = std::chrono::seconds(1);
std::atomic<std::int64_t> gStaleAfterMs{60000};

// How long a holder on another host has shown no sign of life, by this
// waiter's own clock: the holder's file, the same or changed.
class Silence {
 public:
  std::chrono::milliseconds Of(const struct stat& seen, const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    if (!seen_ || seen.st_ino != ino_ || seen.st_dev != dev_ || text != text_) {
      seen_ = true;
      ino_ = seen.st_ino;
      dev_ = seen.st_dev;
      text_ = text;
      since_ = now;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since_);
  }

 private:
  bool seen_ = false;
  ino_t ino_ = 0;
  dev_t dev_ = 0;
  std::string text_;
  std::chrono::steady_clock::time_point since_;
};

// Takes away the lock its holder left behind (`seen` at the link's name),
// never one taken meanwhile: the link is moved aside in one rename, and put
// back when it turns out to be another.
void breakLeftLock(const fs::path& dir, const struct stat& seen, const Holder& holder) {
  const fs::path link = dir / kLinkName;
  const fs::path aside = asideName(dir);
  if (::rename(link.c_str(), aside.c_str()) != 0) return;
  struct stat st {};
  if (::lstat(aside.c_str(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
    (void)::link(aside.c_str(), link.c_str());  // taken meanwhile: it stays
    ::unlink(aside.c_str());
    return;
  }
  (void)RemoveAll(aside);
  const std::string prefix = std::string(kLinkName) + ".";
  if (holder.file.starts_with(prefix) && holder.file.find('/') == std::string::npos)
    ::unlink((dir / holder.file).c_str());
  log::Debug("took away a lock its holder left behind",
             {{"path", link.string()}, {"host", holder.host}, {"pid", std::to_string(holder.pid)}});
}

}  // namespace

namespace detail {

struct LinkHold {
  fs::path link, own;
  int fd = -1;
  struct stat file {};
  FileKey dir{};
  Holder holder;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::thread beat;

  // Rewrites the holder's file every beat: its sign of life to other hosts.
  void Beat() {
    std::unique_lock lk(m);
    while (!cv.wait_for(lk, kBeat, [this] { return stop; })) {
      ++holder.beat;
      const std::string text = holderText(holder);
      if (::pwrite(fd, text.data(), text.size(), 0) > 0) (void)::fdatasync(fd);
    }
  }

  ~LinkHold() {
    {
      std::lock_guard lk(m);
      stop = true;
    }
    cv.notify_all();
    if (beat.joinable()) beat.join();
    struct stat named {};
    if (::lstat(link.c_str(), &named) == 0 && named.st_ino == file.st_ino && named.st_dev == file.st_dev)
      ::unlink(link.c_str());
    ::unlink(own.c_str());
    ::close(fd);
    Unlocked& u = unlocked();
    std::lock_guard lk(u.m);
    if (auto it = u.heldDirs.find(dir); it != u.heldDirs.end()) u.heldDirs.erase(it);
  }
};

}  // namespace detail

namespace {

// The files of lockers killed while they waited, on this machine (those of
// another host cannot be told from a waiter's): removed by the holder.
void sweepLeftLockers(const fs::path& dir, const Holder& me) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = std::string(kLinkName) + ".";
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (std::string_view(e->d_name).starts_with(prefix) && e->d_name != me.file) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto& name : names) {
    auto text = ReadFileUpTo(dir / name, 1024);
    if (!text) continue;
    const Holder h = parseHolder(*text);
    if (onThisMachine(h, me) && !alive(h)) ::unlink((dir / name).c_str());
  }
}

// Of a file system whose links are no more use than its flock.
bool linksRefused(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK; }

// Takes the lock of `dir` by link, waiting while `ctx` lets it; without a
// context it does not wait. The hold once held, else nothing (busy) or the
// errno of a file system that cannot link either.
Expected<std::variant<std::unique_ptr<detail::LinkHold>, int>> linkLock(const fs::path& dir, const Context* ctx,
                                                                        WaitNotice& notice) {
  using Result = std::variant<std::unique_ptr<detail::LinkHold>, int>;
  auto hold = std::make_unique<detail::LinkHold>();
  hold->link = dir / kLinkName;
  hold->holder = self();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = fmt::format("{}.{}.{}.", kLinkName, hold->holder.host, hold->holder.pid);
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  hold->holder.file = name;
  hold->own = dir / name;
  hold->fd = ::open(hold->own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (hold->fd < 0) {
    const int err = errno;
    hold->own.clear();
    hold.reset();
    return Fail(PathError("lock", dir / kLinkName, err));
  }
  giveToStoreOwner(hold->fd, dir);
  const std::string text = holderText(hold->holder);
  if (Status s = writeAll(hold->fd, text, hold->own); !s) return std::unexpected(s.error());
  (void)::fdatasync(hold->fd);
  if (::fstat(hold->fd, &hold->file) != 0) return Fail(PathError("lock", hold->link, errno));
  // Not held until linked: the destructor leaves the link alone.
  hold->file.st_ino = 0;

  const std::chrono::milliseconds staleAfter(gStaleAfterMs.load());
  Silence silence;
  for (;;) {
    const int rc = ::link(hold->own.c_str(), hold->link.c_str());
    const int err = rc == 0 ? 0 : errno;
    struct stat now {};
    // The link count tells, also where the answer to the link got lost.
    if (::fstat(hold->fd, &now) == 0 && now.st_nlink >= 2) {
      hold->file = now;
      break;
    }
    if (err == EINTR) continue;
    if (err != EEXIST) {
      if (linksRefused(err)) return Result(err);
      return Fail(PathError("lock", hold->link, err));
    }
    // Who holds it, and have they left it?
    struct stat seen {};
    std::string held;
    const int h = ::open(hold->link.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (h >= 0) {
      if (::fstat(h, &seen) == 0 && S_ISREG(seen.st_mode)) {
        char buf[1024];
        const ssize_t n = ::pread(h, buf, sizeof buf, 0);
        if (n > 0) held.assign(buf, static_cast<std::size_t>(n));
      }
      ::close(h);
    } else if (errno == ENOENT || ::lstat(hold->link.c_str(), &seen) != 0) {
      continue;  // released meanwhile
    }
    const Holder holder = parseHolder(held);
    const bool left = onThisMachine(holder, hold->holder) ? !alive(holder) : silence.Of(seen, held) >= staleAfter;
    if (left) {
      breakLeftLock(dir, seen, holder);
      continue;
    }
    if (!ctx) return Result(EWOULDBLOCK);
    notice.Show(holder);
    if (Status s = ctx->Sleep(std::chrono::milliseconds(20)); !s) return std::unexpected(s.error());
  }

  sweepLeftLockers(dir, hold->holder);
  struct stat d {};
  if (::stat(dir.c_str(), &d) == 0) hold->dir = {d.st_dev, d.st_ino};
  {
    Unlocked& u = unlocked();
    std::lock_guard lk(u.m);
    u.heldDirs.insert(hold->dir);
  }
  try {
    hold->beat = std::thread([h = hold.get()] { h->Beat(); });
  } catch (const std::exception&) {
    log::Debug("lock held without a beat", {{"path", hold->link.string()}});
  }
  return Result(std::move(hold));
}

}  // namespace

Expected<std::optional<Lock>> Lock::acquire(const fs::path& dir, const Context* ctx, std::string_view holderDoes) {
  const fs::path path = dir / kLockName;
  mendStore(dir);
  WaitNotice notice(holderDoes);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = openLockFile(path);
    if (fd == -EROFS) {
      // Nothing can be written there, so nothing written needs the lock.
      log::Debug("read-only file system, going on without a lock", {{"path", path.string()}});
      return std::optional<Lock>(Lock(-1));
    }
    if (fd < 0) {
      if (!unusable(-fd)) return Fail(PathError("open", path, -fd));
      if (Status s = replaceLeftover(path, -fd, ctx); !s) return std::unexpected(s.error());
      continue;
    }
    auto got = lockFd(fd, ctx, &notice);
    if (!got || *got != 0) {
      ::close(fd);
      if (!got) return std::unexpected(got.error());
      if (locksRefused(*got)) {
        auto linked = linkLock(dir, ctx, notice);
        if (!linked) return std::unexpected(linked.error());
        if (auto* hold = std::get_if<std::unique_ptr<detail::LinkHold>>(&*linked))
          return std::optional<Lock>(Lock(std::move(*hold)));
        const int err = std::get<int>(*linked);
        if (err == EWOULDBLOCK) return std::optional<Lock>();
        log::Debug("file system refuses locks and links, going on without",
                   {{"path", path.string()}, {"error", ErrnoText(*got)}, {"link", ErrnoText(err)}});
        return std::optional<Lock>(Lock(-1));
      }
      if (*got == EWOULDBLOCK) return std::optional<Lock>();
      return Fail(PathError("lock", path, *got));
    }
    // Still the file at that path, not one removed or replaced while this
    // locker waited?
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      writeHolder(fd);
      return std::optional<Lock>(Lock(fd));
    }
    ::close(fd);
  }
  return Fail(PathError("lock", path, EAGAIN));
}

Expected<Lock> Lock::Acquire(const fs::path& dir, const Context& ctx) { return Acquire(dir, ctx, {}); }

Expected<Lock> Lock::Acquire(const fs::path& dir, const Context& ctx, std::string_view holderDoes) {
  auto got = acquire(dir, &ctx, holderDoes);
  if (!got) return std::unexpected(got.error());
  return std::move(**got);
}

Expected<std::optional<Lock>> Lock::TryAcquire(const fs::path& dir) { return acquire(dir, nullptr, {}); }

void SetLockStaleAfterForTesting(std::chrono::milliseconds after) { gStaleAfterMs = after.count(); }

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

Lock::Lock(int fd) : fd_(fd) {}

Lock::Lock(std::unique_ptr<detail::LinkHold> link) : link_(std::move(link)) {}

Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), link_(std::move(other.link_)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    link_ = std::move(other.link_);
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace zrk::file
