// The lock of a directory: flock on its lock file, with the lock by link
// (link_lock.cpp) where flock is refused or serves one host only.

#include "core/file/lock.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/log.hpp"
#include "core/file/file.hpp"
#include "core/file/lock_parts.hpp"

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

// What stands at a lock file's path.
struct Opened {
  Fd fd;                          // a regular file, open for reading and writing
  bool plain = false;             // and its only name is this one: it may be written and given away
  std::optional<Error> inTheWay;  // what cannot serve, and why
  bool readOnly = false;          // a file system where nothing can be made
};

// The lock file `name` in `d`, opened for reading and writing (made when
// missing), links not followed. One with another name too (a hard link,
// perhaps to a file that is none of the store's) is locked but never
// written or given away.
Expected<Opened> openLockFile(const LockDir& d, const std::string& name) {
  const fs::path path = d / name;
  Opened o;
  o.fd = Fd(::openat(d.fd.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (o.fd.get() < 0) {
    const int err = errno;
    if (err == EROFS) {
      o.readOnly = true;
      return o;
    }
    if (!unusable(err)) return Fail(PathError("open", path, err));
    // Nothing there: the folder refused the new file, and is what needs
    // mending.
    struct stat st {};
    if ((err == EACCES || err == EPERM) && ::fstatat(d.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
      return Fail(WithOwnerHint(
          Error::Wrap(fmt::format("lock {}", path.string()), PathError("create a file in", d.path, err)), path));
    o.inTheWay = PathError("open", path, err);
    return o;
  }
  struct stat st {};
  if (::fstat(o.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    o.fd = Fd();
    o.inTheWay = PathError("open", path, ENXIO);
    return o;
  }
  o.plain = st.st_nlink == 1;
  if (o.plain) giveToStoreOwner(d, o.fd.get(), name);
  return o;
}

// What the lock file open as `fd` says of its holder.
Holder holderOf(const Opened& o) {
  if (!o.plain) return {};
  char buf[1024];
  const ssize_t n = ::pread(o.fd.get(), buf, sizeof buf, 0);
  return n > 0 ? parseHolder(std::string_view(buf, static_cast<std::size_t>(n))) : Holder{};
}

bool onNfs(int fd) {
  struct statfs fsInfo {};
  return ::fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type == NFS_SUPER_MAGIC;
}

// The holder of a flock writes who it is into the lock file; on NFS synced,
// so that waiters on other hosts read it.
void writeHolder(const Opened& o) {
  if (!o.plain) return;
  const int fd = o.fd.get();
  const std::string text = holderText(self());
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) return;  // only for the notice
  if (onNfs(fd)) (void)::fdatasync(fd);
}

// Takes the flock of `o`, waiting while `ctx` lets it; without a context it
// does not wait.
Expected<Outcome> flockFile(const Opened& o, const fs::path& path, const Context* ctx, WaitNotice* notice) {
  for (;;) {
    if (::flock(o.fd.get(), LOCK_EX | LOCK_NB) == 0) return Outcome::kHeld;
    const int err = errno;
    if (locksRefused(err)) return Outcome::kRefused;
    if (err != EWOULDBLOCK && err != EINTR) return Fail(PathError("lock", path, err));
    if (!ctx) return Outcome::kBusy;
    if (notice && notice->Due()) notice->Show(holderOf(o));
    if (Status s = ctx->Sleep(std::chrono::milliseconds(5)); !s) return std::unexpected(s.error());
  }
}

// Moves what stands at `name` aside (one rename, so that it never stands
// half-removed in a locker's way) and removes it as far as this user may:
// a folder of root's with files in it stays aside, where no locker looks.
Status moveAside(const LockDir& d, const std::string& name, const std::string& aside) {
  const int dirFd = d.fd.get();
  if (::renameat(dirFd, name.c_str(), dirFd, aside.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Fail(WithOwnerHint(PathError("remove", d / name, errno), d / name));
  }
  if (const int err = removeTreeAt(dirFd, aside.c_str()); err != 0)
    log::Debug("leftover moved aside, not removed",
               {{"path", (d / aside).string()}, {"error", PathError("remove", d / aside, err)}});
  return {};
}

// A guard of removers that this user cannot open (root's, of an earlier
// build) is moved aside. One that another remover made meanwhile in its
// place goes back, so that removers still take turns.
Status clearGuard(const LockDir& d) {
  const int dirFd = d.fd.get();
  const std::string guard(kReplaceGuard);
  const std::string aside = asideName();
  if (::renameat(dirFd, guard.c_str(), dirFd, aside.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Fail(WithOwnerHint(PathError("remove", d / guard, errno), d / guard));
  }
  Fd fd(::openat(dirFd, aside.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)::linkat(dirFd, aside.c_str(), dirFd, guard.c_str(), 0);  // taken meanwhile: that one serves
    ::unlinkat(dirFd, aside.c_str(), 0);
    return {};
  }
  return moveAside(d, aside, aside);
}

// Removes what stands at the lock file's path that cannot serve (`why`).
// Removers take the guard's lock and try the path again first: one that saw
// the same leftover never removes the lock file another has just made and
// locked in its place. A locker only ever removes what it cannot open, so a
// lock file in use is never taken away.
Status replaceLeftover(const LockDir& d, const Error& why, const Context* ctx) {
  const std::string lockName(kLockName), guardName(kReplaceGuard);
  const fs::path path = d / lockName;
  auto guard = openLockFile(d, guardName);
  // A directory this user cannot write at all is named below, as the lock
  // file it cannot make.
  for (int attempt = 0; guard && guard->inTheWay && attempt < 8; ++attempt) {
    struct stat st {};
    if (::fstatat(d.fd.get(), guardName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !clearGuard(d)) break;
    guard = openLockFile(d, guardName);
  }
  if (!guard || guard->fd.get() < 0) return Fail(WithOwnerHint(why, path));
  const Context background = Context::Background();
  auto got = flockFile(*guard, d / guardName, ctx ? ctx : &background, nullptr);
  if (!got) return std::unexpected(got.error());

  auto again = openLockFile(d, lockName);
  if (!again) return std::unexpected(again.error());
  if (!again->inTheWay) return {};  // made again meanwhile: the caller opens it
  if (Status s = moveAside(d, lockName, asideName()); !s) return s;
  log::Debug("replaced what stood at a lock file's path", {{"path", path.string()}, {"error", why}});
  return {};
}

}  // namespace

namespace detail {

Expected<LockDir> openLockDir(const fs::path& dir) {
  LockDir d;
  d.path = dir;
  const fs::path path = dir / kLockName;
  auto found = sessionOf(dir);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    // Outside the stores: a folder of the caller's, by its path.
    d.fd = Fd(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Named as the lock file it cannot open.
    if (d.fd.get() < 0) return Fail(WithOwnerHint(PathError("open", path, errno), path));
    return d;
  }
  const Session& s = **found;
  const auto rel = underBase(s, dir);
  // What the lock makes is given away as far as no third user's folder
  // lies on the way.
  bool stranger = false;
  auto fd = walkDown(s, rel.value_or(fs::path()),
                     {.changes = true, .each = [&](const fs::path& at, const struct stat& st) -> Status {
                        // A HOME kept for sudo's user is no one's.
                        if (s.forSudo && at == s.base) return {};
                        stranger = stranger || whoseIs(st.st_uid, Place::kStore, false, &s) == Whose::kOther;
                        return {};
                      }});
  if (!fd) return Fail(IsNotExist(fd.error()) ? PathError("open", path, ENOENT) : fd.error());
  d.fd = std::move(*fd);
  if (s.givesAway && !stranger) d.giveTo = s;
  return d;
}

void giveToStoreOwner(const LockDir& d, int fd, const std::string& name) {
  if (!d.giveTo) return;
  struct stat st {};
  struct stat named {};
  if (::fstat(fd, &st) != 0 || st.st_uid != 0 || st.st_nlink != 1) return;
  if (::fstatat(d.fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
      named.st_dev != st.st_dev)
    return;
  if (::fchown(fd, d.giveTo->uid, d.giveTo->gid) != 0)
    log::Debug("file not given to the store's owner", {{"path", (d / name).string()}, {"error", ErrnoText(errno)}});
}

}  // namespace detail

Expected<std::optional<Lock>> Lock::acquire(const fs::path& dir, const Context* ctx, std::string_view holderDoes) {
  const std::string lockName(kLockName);
  const fs::path path = dir / kLockName;
  if (Status s = mendStore(dir); !s) return std::unexpected(s.error());
  auto d = openLockDir(dir);
  if (!d) return std::unexpected(d.error());
  WaitNotice notice(holderDoes);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto opened = openLockFile(*d, lockName);
    if (!opened) return std::unexpected(opened.error());
    if (opened->readOnly) {
      // Nothing can be written there, so nothing written needs the lock.
      log::Debug("read-only file system, going on without a lock", {{"path", path.string()}});
      return std::optional<Lock>(Lock(-1, nullptr));
    }
    if (opened->inTheWay) {
      if (Status s = replaceLeftover(*d, *opened->inTheWay, ctx); !s) return std::unexpected(s.error());
      continue;
    }
    auto got = flockFile(*opened, path, ctx, &notice);
    if (!got) return std::unexpected(got.error());
    if (*got == Outcome::kBusy) return std::optional<Lock>();
    if (*got == Outcome::kRefused) {
      auto link = std::make_unique<LinkHold>(std::move(*d));
      auto linked = link->Take(ctx, notice);
      if (!linked) return std::unexpected(linked.error());
      if (*linked == Outcome::kBusy) return std::optional<Lock>();
      if (*linked == Outcome::kHeld) return std::optional<Lock>(Lock(-1, std::move(link)));
      log::Debug("file system refuses locks and links, going on without", {{"path", path.string()}});
      return std::optional<Lock>(Lock(-1, nullptr));
    }
    // Still the file at that path, not one removed or replaced while this
    // locker waited?
    struct stat held {};
    struct stat named {};
    if (::fstat(opened->fd.get(), &held) != 0 ||
        ::fstatat(d->fd.get(), lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      continue;
    writeHolder(*opened);
    // On NFS some hosts may lock without a lock manager, by link: a holder
    // of the flock takes that lock too, so that the two kinds exclude each
    // other where one home is mounted both ways.
    std::unique_ptr<LinkHold> link;
    if (onNfs(opened->fd.get())) {
      link = std::make_unique<LinkHold>(std::move(*d));
      auto linked = link->Take(ctx, notice);
      if (!linked) return std::unexpected(linked.error());
      if (*linked == Outcome::kBusy) return std::optional<Lock>();
      if (*linked == Outcome::kRefused) link.reset();
    }
    return std::optional<Lock>(Lock(opened->fd.release(), std::move(link)));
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

Lock::Lock(int fd, std::unique_ptr<detail::LinkHold> link) : fd_(fd), link_(std::move(link)) {}

Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), link_(std::move(other.link_)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    link_ = std::move(other.link_);
  }
  return *this;
}

Lock::~Lock() { release(); }

// The link goes first: a holder of the flock holds it too.
void Lock::release() {
  link_.reset();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));  // closing the last descriptor releases the flock
}

}  // namespace zrk::file
