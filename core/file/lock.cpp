#include "core/file/lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/log.hpp"
#include "core/file/file.hpp"
#include "core/file/internal.hpp"

namespace zrk::file {

namespace fs = std::filesystem;
using namespace detail;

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
  giveToStoreOwner(fd, path);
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
  giveToStoreOwner(hold->fd, hold->own);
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
  if (Status s = mendStore(dir); !s) return std::unexpected(s.error());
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
