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
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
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

}  // namespace zrk::file
