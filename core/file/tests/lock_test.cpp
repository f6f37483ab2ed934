// The directory lock where flock is refused (NFS without a lock manager), as
// this test binary makes it: while a test says so, every flock fails with
// ENOLCK, here and in the processes it forks.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <cstring>

#include "core/file/file.hpp"
#include "core/file/tests/lockers.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

namespace {
std::atomic<bool> gRefuseFlock{false};
}  // namespace

extern "C" int flock(int fd, int op) noexcept {
  using Flock = int (*)(int, int);
  static const auto next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  if (gRefuseFlock) {
    errno = ENOLCK;
    return -1;
  }
  return next(fd, op);
}

namespace zrk::file {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::TempDir;
using testkit::WriteText;

class LockWithoutFlock : public ::testing::Test {
 protected:
  void SetUp() override {
    gRefuseFlock = true;
    SetLockStaleAfterForTesting(kStaleAfter);
    ASSERT_TRUE(MakeDirs(dir));
  }
  void TearDown() override {
    gRefuseFlock = false;
    SetLockStaleAfterForTesting(60s);
  }

  // The names in the directory but the lock file.
  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != ".lock") out.push_back(e.path().filename().string());
    return out;
  }

  // A process that takes the lock, says so and waits to be ended; `fork`
  // starts it.
  pid_t ForkHolder(const std::function<pid_t()>& fork = ::fork) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(p[0]);
      auto held = Lock::Acquire(dir, Context::Background());
      (void)!::write(p[1], held && held->Held() ? "y" : "n", 1);
      for (;;) ::pause();
    }
    ::close(p[1]);
    char c = 0;
    (void)!::read(p[0], &c, 1);
    ::close(p[0]);
    EXPECT_EQ(c, 'y') << "the holder did not get the lock";
    return pid;
  }

  // How long Acquire waited, up to `limit`; nullopt when it did not get it.
  std::optional<std::chrono::milliseconds> TimeToAcquire(std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    auto held = Lock::Acquire(dir, Context::Background().WithTimeout(limit));
    if (!held || !held->Held()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  // How a waiting process ended, within `limit`: 0 once it held the lock.
  static int WaitedInChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A locker's file as another process writes it, linked as the lock when
  // `held`.
  void Plant(const std::string& name, const std::string& holder, bool held) {
    WriteText(dir / name, holder.empty() ? "" : holder + "file " + name + "\nbeat 3\n");
    if (held) {
      ASSERT_EQ(::link((dir / name).c_str(), (dir / ".lock.link").c_str()), 0);
    }
  }

  static constexpr auto kStaleAfter = 600ms;
  TempDir t;
  const fs::path dir = t.Path() / "d";
};

// Lockers of one directory, each round all at once: never two inside, and
// nothing of the lock is left once they are done.
TEST_F(LockWithoutFlock, HoldsAcrossLockers) {
  const auto counts = locktest::LockAtOnce(dir, 8, 10, std::chrono::microseconds(500));
  EXPECT_EQ(counts.failures, 0);
  EXPECT_EQ(counts.overlaps, 0);
  EXPECT_EQ(Left(), std::vector<std::string>());
  auto busy = Lock::Acquire(dir, Context::Background());
  ASSERT_TRUE(busy && busy->Held());
  auto other = Lock::TryAcquire(dir);
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_FALSE(other->has_value());
}

// A holder on this host that was killed leaves its lock at once; one that
// is stopped keeps it however long, until it is killed.
TEST_F(LockWithoutFlock, AHolderOnThisHostKeepsItWhileItsProcessLives) {
  const pid_t killed = ForkHolder();
  ::kill(killed, SIGKILL);
  auto waited = TimeToAcquire(5s);
  ASSERT_TRUE(waited) << "a dead holder's lock was kept";
  EXPECT_LT(*waited, kStaleAfter);  // not by silence: its process is gone
  ::waitpid(killed, nullptr, 0);

  const pid_t stopped = ForkHolder();
  ::kill(stopped, SIGSTOP);
  EXPECT_FALSE(TimeToAcquire(3 * kStaleAfter)) << "a stopped holder's lock was taken";
  ::kill(stopped, SIGKILL);
  ::waitpid(stopped, nullptr, 0);  // reaped or not, it is gone
  EXPECT_TRUE(TimeToAcquire(5s)) << "a holder killed while stopped kept its lock";
  EXPECT_EQ(Left(), std::vector<std::string>());

  // A locker killed while it waits leaves its file; the next holder removes it.
  {
    auto held = Lock::Acquire(dir, Context::Background());
    ASSERT_TRUE(held && held->Held());
    const pid_t waiter = ::fork();
    if (waiter == 0) {
      (void)Lock::Acquire(dir, Context::Background());
      ::_exit(0);
    }
    const auto written = [&] {
      const auto names = Left();
      return names.size() == 3 &&
             std::all_of(names.begin(), names.end(), [&](const auto& n) { return fs::file_size(dir / n) > 0; });
    };
    for (int i = 0; i < 500 && !written(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(written()) << "the waiter's file, besides the holder's and the link";
    ::kill(waiter, SIGKILL);
    ::waitpid(waiter, nullptr, 0);
  }
  EXPECT_TRUE(TimeToAcquire(1s));
  EXPECT_EQ(Left(), std::vector<std::string>());
}

// A holder on another host, whatever its clock says (its file's times a day
// ahead or behind): kept while its file changes, taken once it has not
// changed for the time allowed, by this host's clock.
TEST_F(LockWithoutFlock, AHolderOnAnotherHostKeepsItWhileItBeats) {
  for (const auto skew : {24h, -24h}) {
    SCOPED_TRACE(skew.count());
    const std::string name = ".lock.link.host-b.4242.abcdef";
    std::atomic<bool> beating{true};
    std::atomic<int> beats{0};
    auto write = [&] {
      WriteText(dir / name, "host host-b\nboot b\npidns pid:[1]\npid 4242\nstart 7\nfile " + name + "\nbeat " +
                                std::to_string(beats++) + "\n");
      const auto then = std::chrono::system_clock::now() + skew;
      const timespec ts{std::chrono::system_clock::to_time_t(then), 0};
      const timespec times[2] = {ts, ts};
      ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    };
    write();
    ASSERT_EQ(::link((dir / name).c_str(), (dir / ".lock.link").c_str()), 0);
    std::thread beat([&] {
      while (beating) {
        std::this_thread::sleep_for(100ms);
        if (beating) write();
      }
    });
    EXPECT_FALSE(TimeToAcquire(3 * kStaleAfter)) << "a live holder's lock was taken";
    beating = false;
    beat.join();
    auto waited = TimeToAcquire(10s);
    ASSERT_TRUE(waited) << "a silent holder's lock was kept";
    EXPECT_GE(*waited, kStaleAfter - 150ms);
    EXPECT_FALSE(fs::exists(dir / name));
    EXPECT_EQ(Left(), std::vector<std::string>());
  }
}

std::string thisHost() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

std::string thisBoot() {
  std::string boot = testkit::ReadText("/proc/sys/kernel/random/boot_id");
  return boot.substr(0, boot.find('\n'));
}

// A holder that stopped beating, of a host that is gone or of a container
// of this machine that was killed (its own PID namespace, whose processes
// this one cannot look at): waiters that each wait less than the time
// allowed take its lock together, the second once the silence that both
// saw adds up to it.
TEST_F(LockWithoutFlock, ASilenceSeenByWaitersInTurnAddsUp) {
  struct Case {
    const char* name;
    std::string holder;
  };
  const std::vector<Case> cases = {
      {"a host that is gone", "host host-b\nboot b\npidns pid:[4026531836]\npid 4242\nstart 7\n"},
      {"a killed container of this machine",
       "host " + thisHost() + "\nboot " + thisBoot() + "\npidns pid:[4026500001]\npid 1\nstart 7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(".lock.link.holder.1.abcdef", c.holder, true);
    // Each waits most of the time allowed, however loaded the machine.
    constexpr auto kAllowed = 1500ms;
    SetLockStaleAfterForTesting(kAllowed);
    const auto each = kAllowed * 9 / 10;
    EXPECT_FALSE(TimeToAcquire(each)) << "taken before the time allowed";
    EXPECT_TRUE(TimeToAcquire(each)) << "a silence seen by waiters in turn did not add up";
    EXPECT_EQ(Left(), std::vector<std::string>());
  }
}

// A PID namespace of its own that keeps this process's /proc, as a
// container started without one of its own; its first process keeps it.
class ChildPidNamespace {
 public:
  ChildPidNamespace() {
    own_ = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (own_ < 0 || ::unshare(CLONE_NEWPID) != 0) return;
    init_ = ::fork();
    if (init_ == 0) {
      for (;;) ::pause();
    }
    child_ = ::open(fmt::format("/proc/{}/ns/pid", init_).c_str(), O_RDONLY | O_CLOEXEC);
    (void)::setns(own_, CLONE_NEWPID);
  }
  ~ChildPidNamespace() {
    if (init_ > 0) {
      ::kill(init_, SIGKILL);
      ::waitpid(init_, nullptr, 0);
    }
    if (child_ >= 0) ::close(child_);
    if (own_ >= 0) ::close(own_);
  }
  bool Ready() const { return child_ >= 0; }
  // A fork whose child starts in the namespace.
  pid_t Fork() {
    if (::setns(child_, CLONE_NEWPID) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) (void)::setns(own_, CLONE_NEWPID);
    return pid;
  }

 private:
  int own_ = -1, child_ = -1;
  pid_t init_ = -1;
};

// A holder in a child PID namespace that kept this machine's /proc, where
// its number is another process's: a stopped one keeps the lock from
// waiters inside and outside; a killed one leaves it at once to both.
TEST_F(LockWithoutFlock, AHolderInAChildPidNamespaceKeepsItWhileItLives) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  ChildPidNamespace ns;
  ASSERT_TRUE(ns.Ready()) << std::strerror(errno);
  const auto waiterInside = [&](std::chrono::milliseconds limit) {
    const pid_t pid = ns.Fork();
    if (pid == 0) {
      auto held = Lock::Acquire(dir, Context::Background().WithTimeout(limit));
      const bool got = held && held->Held();
      held = Fail("released");
      ::_exit(got ? 0 : 1);
    }
    return pid;
  };
  const pid_t holder = ForkHolder([&] { return ns.Fork(); });
  ::kill(holder, SIGSTOP);
  EXPECT_FALSE(TimeToAcquire(3 * kStaleAfter)) << "a stopped holder's lock was taken from outside";
  EXPECT_EQ(WaitedInChild(waiterInside(3 * kStaleAfter), 10s), 1) << "a stopped holder's lock was taken inside";
  // Taken long before a silence would count, however loaded the machine.
  SetLockStaleAfterForTesting(20s);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitedInChild(waiterInside(15s), 20s), 0) << "a killed holder's lock was kept inside";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "not by silence: its process is gone";
  EXPECT_EQ(Left(), std::vector<std::string>());
}

// A holder of this machine under another host name (a UTS namespace of its
// own, as a container that shares the machine's PID namespace has), stopped
// for longer than a silence is allowed: its process is looked up, not its
// silence counted, so its lock stays while it lives and goes at once when it
// is killed.
TEST_F(LockWithoutFlock, AHolderUnderAnotherHostNameOfThisMachineKeepsItWhileItLives) {
  if (::geteuid() != 0) GTEST_SKIP() << "a UTS namespace needs root";
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    constexpr std::string_view kName = "uts-holder";
    const bool named = ::unshare(CLONE_NEWUTS) == 0 && ::sethostname(kName.data(), kName.size()) == 0;
    (void)!::write(p[1], named ? "y" : "n", 1);
    for (;;) ::pause();
  }
  ::close(p[1]);
  char c = 0;
  (void)!::read(p[0], &c, 1);
  ::close(p[0]);
  if (c != 'y') {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    FAIL() << "no UTS namespace of its own";
  }
  ::kill(holder, SIGSTOP);
  // Its file as it wrote it there, then never again.
  std::string stat = testkit::ReadText(fmt::format("/proc/{}/stat", holder));
  stat = stat.substr(stat.rfind(')') + 2);
  std::string start;
  for (int field = 0; field < 20; ++field) {
    start = stat.substr(0, stat.find(' '));
    stat = stat.substr(stat.find(' ') + 1);
  }
  const std::string pidns = fs::read_symlink(fmt::format("/proc/{}/ns/pid", holder)).string();
  Plant(fmt::format(".lock.link.uts-holder.{}.abcdef", holder),
        fmt::format("host uts-holder\nboot {}\npidns {}\npid {}\nstart {}\n", thisBoot(), pidns, holder, start), true);
  EXPECT_FALSE(TimeToAcquire(3 * kStaleAfter)) << "a live holder's lock was taken for its silence";
  // Taken long before a silence would count, however loaded the machine.
  SetLockStaleAfterForTesting(20s);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto waited = TimeToAcquire(15s);
  ASSERT_TRUE(waited) << "a killed holder's lock was kept";
  EXPECT_LT(*waited, 10s) << "not by silence: its process is gone";
  EXPECT_EQ(Left(), std::vector<std::string>());
}

// What lockers left is swept by the next holder: the empty file of one
// killed before it wrote it, another host's once it is older than the time
// allowed, a FIFO at a locker's name (never opened, so never waited on);
// another host's waiter that may still wait keeps its file.
TEST_F(LockWithoutFlock, WhatLockersLeftIsSwept) {
  Plant(".lock.link." + thisHost() + ".99999999.aaaaaa", "", false);
  Plant(".lock.link.host-b.4242.bbbbbb", "host host-b\nboot b\npidns pid:[1]\npid 4242\nstart 7\n", false);
  ASSERT_EQ(::mkfifo((dir / ".lock.link.host-b.1.cccccc").c_str(), 0600), 0);
  // Older than the time allowed; the waiter's file below, far younger.
  constexpr auto kAllowed = 2s;
  SetLockStaleAfterForTesting(kAllowed);
  std::this_thread::sleep_for(kAllowed + 200ms);
  const std::string waiting = ".lock.link.host-c.77.dddddd";
  Plant(waiting, "host host-c\nboot c\npidns pid:[1]\npid 77\nstart 7\n", false);
  const pid_t locker = ::fork();
  if (locker == 0) {
    auto held = Lock::Acquire(dir, Context::Background().WithTimeout(5s));
    const bool got = held && held->Held();
    held = Fail("released");
    ::_exit(got ? 0 : 1);
  }
  ASSERT_EQ(WaitedInChild(locker, 10s), 0) << "the lock was not taken";
  EXPECT_EQ(Left(), std::vector<std::string>{waiting});
}

// What stands at the link's own name that is no regular file (a FIFO, a
// folder) is no holder's: the lock is taken at once, with no wait for a
// silence.
TEST_F(LockWithoutFlock, NoRegularFileAtTheLinkHoldsTheLock) {
  SetLockStaleAfterForTesting(60s);
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
    const fs::path link = dir / ".lock.link";
    ASSERT_EQ(fifo ? ::mkfifo(link.c_str(), 0600) : ::mkdir(link.c_str(), 0700), 0);
    const auto start = std::chrono::steady_clock::now();
    auto held = Lock::Acquire(dir, Context::Background().WithTimeout(10s));
    ASSERT_TRUE(held) << held.error().Text();
    EXPECT_TRUE(held->Held());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// Hard links to files of root's, planted at the lock's names in a user's
// directory (where fs.protected_hardlinks is 0): root's lockers, with flock
// and without, neither give those files to the user nor write them.
TEST_F(LockWithoutFlock, PlantedHardLinksChangeNoFileOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 1000;
  ASSERT_EQ(::chown(dir.c_str(), kUser, kUser), 0);
  const fs::path roots = t.Path() / "roots";
  ASSERT_TRUE(MakeDirs(roots));
  ::chmod(roots.c_str(), 0700);
  const std::vector<std::string> names = {".lock", ".lock.replace", ".lock.link", ".lock.link.host-b.4242.abcdef"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path secret = roots / std::to_string(i);
    WriteText(secret, "secret " + std::to_string(i) + "\n");
    ::chmod(secret.c_str(), 0600);
  }
  const auto plant = [&](std::size_t i) {
    ::unlink((dir / names[i]).c_str());
    ASSERT_EQ(::link((roots / std::to_string(i)).c_str(), (dir / names[i]).c_str()), 0);
  };
  struct Round {
    const char* name;
    bool refuseFlock;
    std::vector<std::size_t> planted;
    bool lockIsASymlink;  // so that the guard of removers is opened
  };
  const std::vector<Round> rounds = {
      {"with flock", false, {0, 1}, false},
      {"with flock, the lock file in the way", false, {1}, true},
      {"without flock", true, {0, 2, 3}, false},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    gRefuseFlock = r.refuseFlock;
    for (std::size_t i : r.planted) plant(i);
    if (r.lockIsASymlink) {
      ::unlink((dir / ".lock").c_str());
      ASSERT_EQ(::symlink((roots / "0").c_str(), (dir / ".lock").c_str()), 0);
    }
    for (int i = 0; i < 2; ++i) {
      auto held = Lock::Acquire(dir, Context::Background().WithTimeout(5s));
      ASSERT_TRUE(held && held->Held()) << (held ? "" : held.error().Text());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const fs::path secret = roots / std::to_string(i);
      struct stat st {};
      ASSERT_EQ(::stat(secret.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(testkit::ReadText(secret), "secret " + std::to_string(i) + "\n");
    }
  }
}

// Run as root in another user's store, while the user keeps swapping the
// store's folder with a link to a folder of root's (an exchange by rename,
// over and over): root's lockers, with flock and without, may be refused,
// but make, write, give away or remove nothing among root's files.
TEST_F(LockWithoutFlock, AFolderSwappedForALinkLeadsNoLockerToRootsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const fs::path store = dir / "store";
  const fs::path roots = t.Path() / "roots";
  ASSERT_TRUE(MakeDirs(store));
  fs::create_symlink(roots, dir / "swap");
  testkit::GiveTo(dir);
  testkit::HomeFor home(dir);
  // Each of root's files, the folder too: owner, mode and content.
  const auto rootsNow = [&] {
    std::map<std::string, std::string> out;
    struct stat st {};
    ::lstat(roots.c_str(), &st);
    out["."] = fmt::format("{}:{} {:o}", st.st_uid, st.st_gid, st.st_mode);
    for (const auto& e : fs::directory_iterator(roots)) {
      ::lstat(e.path().c_str(), &st);
      out[e.path().filename().string()] =
          fmt::format("{}:{} {:o} {}", st.st_uid, st.st_gid, st.st_mode, testkit::ReadExisting(e.path()));
    }
    return out;
  };
  for (const bool refuseFlock : {false, true}) {
    SCOPED_TRACE(refuseFlock ? "without flock" : "with flock");
    gRefuseFlock = refuseFlock;
    fs::remove_all(roots);
    for (const std::string& name : {std::string(".lock"), std::string(".lock.replace"),
                                    std::string(".lock.link.host-b.4242.abcdef"), ".lock.silence." + thisBoot()}) {
      WriteText(roots / name, "secret " + name + "\n");
      ::chmod((roots / name).c_str(), 0600);
    }
    ::chmod(roots.c_str(), 0700);
    const auto before = rootsNow();

    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
      const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      while (swapping) (void)::renameat2(fd, "store", fd, "swap", RENAME_EXCHANGE);
      if (fs::is_symlink(store)) (void)::renameat2(fd, "store", fd, "swap", RENAME_EXCHANGE);
      ::close(fd);
    });
    // Enough rounds that a call by path lands among root's files every time.
    constexpr int kRounds = 300;
    int held = 0;
    for (int i = 0; i < kRounds && rootsNow() == before; ++i) {
      auto lock = Lock::Acquire(store, Context::Background().WithTimeout(5s));
      if (lock && lock->Held()) ++held;
    }
    swapping = false;
    swapper.join();
    EXPECT_EQ(rootsNow(), before);
    EXPECT_GT(held, 0) << "never locked";
  }
}

// Temporaries, unlocked there, of a writer killed before its rename: read
// and swept while this process holds the directory's lock, never while it
// does not; its own pending write is neither.
TEST_F(LockWithoutFlock, StaleTemporariesAreKnownUnderTheLock) {
  const fs::path target = dir / "refresh.token";
  const fs::path left = dir / ".zrk-tmp.refresh.token.abc123";
  WriteText(left, "r-left");
  {
    auto stale = ReadStaleTemporaries(target);
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, std::vector<std::string>()) << "read without the lock";
    ASSERT_TRUE(RemoveTemporaries(dir));
    EXPECT_TRUE(fs::exists(left)) << "swept without the lock";
  }
  auto held = Lock::Acquire(dir, Context::Background());
  ASSERT_TRUE(held && held->Held());
  auto pending = PendingWrite::Prepare(target, 64);
  ASSERT_TRUE(pending) << pending.error().Text();
  ASSERT_TRUE(pending->Write("r-mine"));
  auto stale = ReadStaleTemporaries(target);
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, std::vector<std::string>{"r-left"});
  ASSERT_TRUE(pending->Commit());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(testkit::ReadText(target), "r-mine");
}

}  // namespace
}  // namespace zrk::file
