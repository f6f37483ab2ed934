// The directory lock where flock is refused (NFS without a lock manager), as
// this test binary makes it: while a test says so, every flock fails with
// ENOLCK, here and in the processes it forks.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/file/file.hpp"
#include "core/file/tests/lockers.hpp"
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

  // A process that takes the lock, says so and waits to be ended.
  pid_t ForkHolder() {
    int p[2];
    if (::pipe(p) != 0) return -1;
    const pid_t pid = ::fork();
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
    for (int i = 0; i < 500 && Left().size() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Left().size(), 3u) << "the waiter's file, besides the holder's and the link";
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
