// The lock of a directory by link, where flock is refused (NFS without a
// lock manager) or serves one host only.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"
#include "core/file/file.hpp"
#include "core/file/lock_parts.hpp"

namespace zrk::file {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// The name its holders link their own files to; lockers' files start with
// it and a dot.
constexpr std::string_view kLinkName = ".lock.link";
// Beside it, per boot of a machine: since when its waiters have seen the
// holder's file unchanged.
constexpr std::string_view kSilencePrefix = ".lock.silence.";

// The holder beats this often; one on another host that has not changed its
// file for staleAfter() by the waiters' clock has left its lock.
constexpr auto kBeat = std::chrono::seconds(1);
std::atomic<std::int64_t> gStaleAfterMs{60000};

// A waiter looks at the holder's process this often, not on every look at
// the lock: one in another PID namespace is searched for through /proc.
constexpr auto kLookAgain = std::chrono::milliseconds(100);

bool isLockerName(std::string_view name) {
  return name.size() > kLinkName.size() + 1 && name.starts_with(kLinkName) && name[kLinkName.size()] == '.';
}

// Milliseconds of this boot, suspend included: the one clock that all
// processes of a machine, containers too, read alike.
std::int64_t bootMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A time namespace moves that clock; notes of another are not read.
const std::string& timeNamespace() {
  static const std::string ns = [] {
    std::error_code ec;
    return fs::read_symlink("/proc/self/ns/time", ec).string();
  }();
  return ns;
}

// What a holder's file is, as a waiter sees it: the file and its content.
std::string stateKey(const struct stat& st, std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  const auto mix = [&h](std::string_view bytes) {
    for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  };
  mix(fmt::format("{}:{}:{}:", st.st_dev, st.st_ino, st.st_mode & S_IFMT));
  mix(text);
  return fmt::format("{:016x}", h);
}

// How long the holder's file has stayed as it is, by this machine's clock,
// since a waiter here first saw it so: waiters of one boot share a note of
// that, so that a command that waits less than the time allowed still
// counts toward it, and the next one goes on from there.
class Silence {
 public:
  explicit Silence(const LockDir& dir) : dir_(dir) {
    if (!self().boot.empty()) note_ = std::string(kSilencePrefix) + self().boot;
  }

  std::chrono::milliseconds Of(const struct stat& st, std::string_view text) {
    const std::int64_t now = bootMs();
    const std::string key = stateKey(st, text);
    if (key != key_) {
      key_ = key;
      since_ = now;
      if (auto noted = readNote(); noted && *noted <= now)
        since_ = *noted;
      else
        writeNote(now);
    }
    return std::chrono::milliseconds(now - since_);
  }

 private:
  std::optional<std::int64_t> readNote() const {
    if (note_.empty()) return std::nullopt;
    auto p = readPlain(dir_.fd.get(), note_);
    if (!p || !S_ISREG(p->st.st_mode) || p->st.st_nlink != 1) return std::nullopt;
    std::string key, since, timens;
    forEachField(p->text, [&](std::string_view k, std::string_view v) {
      if (k == "key") key = v;
      if (k == "since") since = v;
      if (k == "timens") timens = v;
    });
    if (key != key_ || timens != timeNamespace() || since.empty()) return std::nullopt;
    char* end = nullptr;
    const long long ms = std::strtoll(since.c_str(), &end, 10);
    if (!end || *end != '\0') return std::nullopt;
    return ms;
  }

  // Made anew, never written through whatever stood at its name.
  void writeNote(std::int64_t since) const {
    if (note_.empty()) return;
    ::unlinkat(dir_.fd.get(), note_.c_str(), 0);
    Fd fd(::openat(dir_.fd.get(), note_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return;  // another waiter's serves
    giveToStoreOwner(dir_, fd.get(), note_);
    (void)writeAll(fd.get(), fmt::format("key {}\nsince {}\ntimens {}\n", key_, since, timeNamespace()), dir_ / note_);
  }

  const LockDir& dir_;
  std::string note_;  // its name
  std::string key_;
  std::int64_t since_ = 0;
};

// Takes away the lock its holder left behind (`seen` at the link's name),
// never one taken meanwhile: the link is moved aside in one rename, and put
// back when it turns out to be another.
void breakLeftLock(const LockDir& dir, const struct stat& seen, const Holder& holder, bool ours) {
  const int dirFd = dir.fd.get();
  const std::string link(kLinkName);
  const std::string aside = asideName();
  if (::renameat(dirFd, link.c_str(), dirFd, aside.c_str()) != 0) return;
  struct stat st {};
  if (::fstatat(dirFd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != seen.st_ino ||
      st.st_dev != seen.st_dev) {
    (void)::linkat(dirFd, aside.c_str(), dirFd, link.c_str(), 0);  // taken meanwhile: it stays
    ::unlinkat(dirFd, aside.c_str(), 0);
    return;
  }
  (void)removeTreeAt(dirFd, aside.c_str());
  if (ours) ::unlinkat(dirFd, holder.file.c_str(), 0);
  log::Debug("took away a lock its holder left behind",
             {{"path", (dir / link).string()}, {"host", holder.host}, {"pid", std::to_string(holder.pid)}});
}

// Of a file system whose links are no more use than its flock.
bool linksRefused(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK; }

}  // namespace

namespace detail {

std::chrono::milliseconds staleAfter() { return std::chrono::milliseconds(gStaleAfterMs.load()); }

LinkHold::LinkHold(LockDir dir) : dir_(std::move(dir)), holder_(self()) {}

Status LinkHold::makeOwnFile() {
  const std::string name = fmt::format("{}.{}.{}.{}", kLinkName, holder_.host, holder_.pid, randomEnd());
  // Made new (never one that stands there), then written at once: a locker
  // killed in between leaves an empty file, swept once it is old.
  Fd fd(::openat(dir_.fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(PathError("lock", dir_ / kLinkName, errno));
  if (!own_.empty()) ::unlinkat(dir_.fd.get(), own_.c_str(), 0);
  own_ = name;
  fd_ = std::move(fd);
  holder_.file = name;
  if (Status s = writeAll(fd_.get(), holderText(holder_), dir_ / own_); !s) return s;
  giveToStoreOwner(dir_, fd_.get(), own_);
  (void)::fdatasync(fd_.get());
  return {};
}

Expected<Outcome> LinkHold::Take(const Context* ctx, WaitNotice& notice) {
  if (Status s = makeOwnFile(); !s) return std::unexpected(s.error());
  const std::string link(kLinkName);
  Silence silence(dir_);
  std::string lookedAt;
  Life life = Life::kUnknown;
  auto lookedWhen = std::chrono::steady_clock::time_point();
  for (;;) {
    const int rc = ::linkat(dir_.fd.get(), own_.c_str(), dir_.fd.get(), link.c_str(), 0);
    const int err = rc == 0 ? 0 : errno;
    struct stat now {};
    const bool known = ::fstat(fd_.get(), &now) == 0;
    // The link count tells, also where the answer to the link got lost.
    if (known && now.st_nlink >= 2) {
      file_ = now;
      held_ = true;
      break;
    }
    if (err == EINTR) continue;
    if (err == ENOENT && known && now.st_nlink == 0) {
      // Swept as old while this locker waited: made again.
      if (Status s = makeOwnFile(); !s) return std::unexpected(s.error());
      continue;
    }
    if (err != EEXIST) {
      if (linksRefused(err)) return Outcome::kRefused;
      return Fail(PathError("lock", dir_ / kLinkName, err));
    }
    // Who holds it, and have they left it?
    auto seen = readPlain(dir_.fd.get(), link);
    if (!seen) continue;  // released meanwhile
    const Holder holder = parseHolder(seen->text);
    // A locker's file names itself: what else stands there (a link to
    // another file, a FIFO, a leftover) is no holder of this store's.
    struct stat named {};
    const bool ours = S_ISREG(seen->st.st_mode) && isLockerName(holder.file) &&
                      holder.file.find('/') == std::string::npos &&
                      ::fstatat(dir_.fd.get(), holder.file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      named.st_ino == seen->st.st_ino && named.st_dev == seen->st.st_dev;
    const auto at = std::chrono::steady_clock::now();
    if (!ours) {
      life = Life::kUnknown;
      lookedAt.clear();
    } else if (seen->text != lookedAt || at - lookedWhen >= kLookAgain) {
      life = lifeOf(holder);
      lookedAt = seen->text;
      lookedWhen = at;
    }
    // A holder's link is its own regular file: anything else there (a FIFO,
    // a folder, a device) holds nothing and is taken away at once.
    const bool left = !S_ISREG(seen->st.st_mode) || life == Life::kGone ||
                      (life == Life::kUnknown && silence.Of(seen->st, seen->text) >= staleAfter());
    if (left) {
      breakLeftLock(dir_, seen->st, holder, ours);
      continue;
    }
    if (!ctx) return Outcome::kBusy;
    notice.Show(ours ? holder : Holder{});
    if (Status s = ctx->Sleep(std::chrono::milliseconds(20)); !s) return std::unexpected(s.error());
  }

  sweep();
  struct stat d {};
  if (::fstat(dir_.fd.get(), &d) == 0) dirKey_ = {d.st_dev, d.st_ino};
  {
    Unlocked& u = unlocked();
    std::lock_guard lk(u.m);
    u.heldDirs.insert(dirKey_);
  }
  try {
    beat_ = std::thread([this] { beat(); });
  } catch (const std::exception&) {
    log::Debug("lock held without a beat", {{"path", (dir_ / kLinkName).string()}});
  }
  return Outcome::kHeld;
}

// Rewrites the holder's file every beat: its sign of life to other hosts.
void LinkHold::beat() {
  std::unique_lock lk(m_);
  while (!cv_.wait_for(lk, kBeat, [this] { return stop_; })) {
    ++holder_.beat;
    const std::string text = holderText(holder_);
    if (::pwrite(fd_.get(), text.data(), text.size(), 0) > 0) (void)::fdatasync(fd_.get());
  }
}

// What lockers left that no one will use, removed by the holder: files of
// lockers whose process is gone; those whose process cannot be looked at
// from here, and empty ones, once they are older than the time allowed by
// the store's own clock (the times it gave this holder's file and theirs);
// what is no regular file at a locker's name; and the waiters' notes, of
// holders before this one.
void LinkHold::sweep() {
  const int listed = ::openat(dir_.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* d = ::fdopendir(listed);
  if (!d) {
    ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if ((isLockerName(name) && name != holder_.file) || name.starts_with(kSilencePrefix)) names.emplace_back(name);
  }
  ::closedir(d);
  struct stat mine {};
  if (::fstat(fd_.get(), &mine) != 0) return;
  const auto age = [&mine](const struct stat& st) {
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return std::chrono::milliseconds((ns(mine.st_ctim) - ns(st.st_ctim)) / 1000000);
  };
  for (const auto& name : names) {
    if (name.starts_with(kSilencePrefix)) {
      ::unlinkat(dir_.fd.get(), name.c_str(), 0);
      continue;
    }
    auto p = readPlain(dir_.fd.get(), name);
    if (!p || S_ISDIR(p->st.st_mode)) continue;
    bool stale = !S_ISREG(p->st.st_mode) || p->st.st_nlink != 1;
    if (!stale) {
      const Holder h = parseHolder(p->text);
      const Life life = h.pid > 0 && h.file == name ? lifeOf(h) : Life::kUnknown;
      stale = life == Life::kGone || (life == Life::kUnknown && age(p->st) > staleAfter());
    }
    if (stale) ::unlinkat(dir_.fd.get(), name.c_str(), 0);
  }
}

LinkHold::~LinkHold() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (beat_.joinable()) beat_.join();
  if (held_) {
    struct stat named {};
    const std::string link(kLinkName);
    if (::fstatat(dir_.fd.get(), link.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == file_.st_ino &&
        named.st_dev == file_.st_dev)
      ::unlinkat(dir_.fd.get(), link.c_str(), 0);
    Unlocked& u = unlocked();
    std::lock_guard lk(u.m);
    if (auto it = u.heldDirs.find(dirKey_); it != u.heldDirs.end()) u.heldDirs.erase(it);
  }
  if (!own_.empty()) ::unlinkat(dir_.fd.get(), own_.c_str(), 0);
}

}  // namespace detail

void SetLockStaleAfterForTesting(std::chrono::milliseconds after) { gStaleAfterMs = after.count(); }

}  // namespace zrk::file
