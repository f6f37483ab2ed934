#include "core/file/file.hpp"

#include "core/base/log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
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

// Removes the temporary when it is a regular file of this user that no live
// writer holds locked. Returns the errno of a failed unlink, else 0.
int removeIfStale(const fs::path& tmp) {
  // Open for writing where it can be: NFS locks no descriptor that is not.
  int fd = ::open(tmp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == EACCES) fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;  // gone already, or not ours to open
  int rc = 0;
  struct stat held {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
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
  for (const auto& name : found) {
    fs::path tmp = dir / name;
    if (int err = removeIfStale(tmp); err != 0 && result) result = Fail(PathError("remove", tmp, err));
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
    const bool locked = ::flock(fd, LOCK_EX) == 0 || locksRefused(errno);
    if (locked && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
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
  ::close(fd_);  // synced above: nothing left to lose
  fd_ = -1;
  syncDir(dir_);
  return {};
}

void PendingWrite::discard() {
  if (fd_ < 0) return;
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
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

// Run as root (sudo) in another user's directory, a lock file is given to
// that user, so that it is no leftover in the user's way.
void giveToDirOwner(int fd, const struct stat& file, const fs::path& dir) {
  if (::geteuid() != 0) return;
  struct stat d {};
  if (::stat(dir.c_str(), &d) != 0 || d.st_uid == file.st_uid) return;
  if (::fchown(fd, d.st_uid, d.st_gid) != 0)
    log::Debug("lock file not given to the directory's owner", {{"path", dir.string()}, {"error", ErrnoText(errno)}});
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
  giveToDirOwner(fd, st, path.parent_path());
  return fd;
}

// Takes the lock of `fd`, waiting while `ctx` lets it; without a context it
// does not wait. 0 once held, else the errno (EWOULDBLOCK: busy).
Expected<int> lockFd(int fd, const Context* ctx) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) return err;
    if (!ctx) return EWOULDBLOCK;
    if (Status s = ctx->Sleep(std::chrono::milliseconds(5)); !s) return std::unexpected(s.error());
  }
}

// Removes what stands at the lock file's path that this user cannot open
// (`err` says why). Removers take the guard's lock and try the path again
// first: one that saw the same leftover never removes the lock file another
// has just made and locked in its place. A locker only ever removes what it
// cannot open, so a lock file in use is never taken away.
Status replaceLeftover(const fs::path& path, int err, const Context* ctx) {
  const int g = openLockFile(path.parent_path() / kReplaceGuard);
  if (g < 0) return Fail(WithOwnerHint(PathError("open", path, err), path));
  OwnedFd guard(g);
  const Context background = Context::Background();
  auto got = lockFd(guard.fd, ctx ? ctx : &background);
  if (!got) return std::unexpected(got.error());
  if (*got != 0 && !locksRefused(*got)) return Fail(PathError("lock", path.parent_path() / kReplaceGuard, *got));

  const int fd = openLockFile(path);
  if (fd >= 0) {
    ::close(fd);  // made again meanwhile: the caller opens it
    return {};
  }
  if (!unusable(-fd)) return Fail(PathError("open", path, -fd));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(WithOwnerHint(PathError("open", path, err), path));
  }
  if (S_ISDIR(st.st_mode)) {
    if (Status s = RemoveAll(path); !s) return Fail(WithOwnerHint(s.error(), path));
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(WithOwnerHint(PathError("remove", path, errno), path));
  }
  log::Debug("replaced what stood at a lock file's path", {{"path", path.string()}, {"error", ErrnoText(err)}});
  return {};
}

}  // namespace

Expected<std::optional<Lock>> Lock::acquire(const fs::path& dir, const Context* ctx) {
  const fs::path path = dir / kLockName;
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
    auto got = lockFd(fd, ctx);
    if (!got || *got != 0) {
      ::close(fd);
      if (!got) return std::unexpected(got.error());
      if (locksRefused(*got)) {
        log::Debug("file system refuses locks, going on without",
                   {{"path", path.string()}, {"error", ErrnoText(*got)}});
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
        held.st_ino == named.st_ino)
      return std::optional<Lock>(Lock(fd));
    ::close(fd);
  }
  return Fail(PathError("lock", path, EAGAIN));
}

Expected<Lock> Lock::Acquire(const fs::path& dir, const Context& ctx) {
  auto got = acquire(dir, &ctx);
  if (!got) return std::unexpected(got.error());
  return std::move(**got);
}

Expected<std::optional<Lock>> Lock::TryAcquire(const fs::path& dir) { return acquire(dir, nullptr); }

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
  return fmt::format("{} is owned by {}; remove it or run 'sudo chown -R {}:{} {}'", foreign.string(), who, me,
                     ::getegid(), foreign.string());
}

Error WithOwnerHint(const Error& err, const fs::path& path) {
  const OSError* os = err.Find<OSError>();
  if (!os || (os->errnum != EACCES && os->errnum != EPERM)) return err;
  std::string hint = OwnerHint(path);
  if (hint.empty()) return err;
  return Error::WithCause(err.Text() + ": " + hint, err);
}

Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace zrk::file
