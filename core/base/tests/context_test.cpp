#include "core/base/context.hpp"
#include "core/base/signals.hpp"

#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zrk {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto c = Context::Background();
  EXPECT_FALSE(c.Done());
  EXPECT_FALSE(c.Err());
  EXPECT_FALSE(c.Deadline());
  EXPECT_TRUE(c.Sleep(1ms).has_value());
}

// Durations from outside input can be huge; none may wrap the clock into
// the past (which would end a context at once) or overflow it.
TEST(Context, HugeDurationsSaturate) {
  using Clock = Context::Clock;
  const auto now = Clock::now();
  struct Case {
    Clock::duration d;
    Clock::time_point want;
  };
  const Case cases[] = {
      {Clock::duration::max(), Clock::time_point::max()},
      {Clock::duration::max() - Clock::duration(1), Clock::time_point::max()},
      {1s, now + 1s},
  };
  for (const auto& c : cases) EXPECT_EQ(AddClamped(now, c.d), c.want);

  for (auto d : {Clock::duration::max(), Clock::duration(kMaxDuration)}) {
    auto ctx = Context::Background().WithTimeout(d);
    EXPECT_FALSE(ctx.Done());
    auto c = ctx.WithCancel();
    std::thread t([&] {
      std::this_thread::sleep_for(20ms);
      c.Cancel();
    });
    EXPECT_FALSE(c.Sleep(d).has_value());  // ends with the cancel, not at once
    t.join();
  }
  EXPECT_EQ(ClampSeconds(9'300'000'000), kMaxDuration);
  EXPECT_EQ(ClampSeconds(-3), 0s);
  EXPECT_EQ(ClampSeconds(90), 90s);
}

TEST(Context, CancelReachesDescendantsAndCallbacks) {
  auto root = Context::Background().WithCancel();
  auto child = root.WithTimeout(1h).WithCancel();
  int fired = 0;
  child.OnDone([&] { ++fired; });
  auto id = child.OnDone([&] { fired += 100; });
  child.RemoveCallback(id);
  root.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err()->Text(), "context canceled");
  EXPECT_TRUE(child.Err()->Has<ContextCanceled>());
  EXPECT_EQ(fired, 1);
  // A context derived from an ended one is born ended; late callbacks run at once.
  auto late = root.WithCancel();
  EXPECT_TRUE(late.Done());
  late.OnDone([&] { ++fired; });
  EXPECT_EQ(fired, 2);
}

TEST(Context, DeadlineEndsSleepEarly) {
  auto c = Context::Background().WithTimeout(30ms);
  auto start = std::chrono::steady_clock::now();
  auto r = c.Sleep(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  EXPECT_TRUE(r.error().Has<DeadlineExceeded>());
  EXPECT_TRUE(c.Done());
  // The child sees the earlier of the two deadlines.
  auto p = Context::Background().WithTimeout(1h);
  auto k = p.WithTimeout(2h);
  EXPECT_EQ(k.Deadline(), p.Deadline());
}

TEST(Context, CancelWakesASleeperOnAnotherThread) {
  auto c = Context::Background().WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    c.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = c.Sleep(10s);
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Has<ContextCanceled>());
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// What a second signal undoes on its way out: the held child is killed, the
// held files and then their directory are removed, the terminal is put back;
// what was released is left alone.
TEST(AbortGuard, UndoesWhatLiveGuardsHoldAndNothingReleased) {
  char tmpl[] = "/tmp/zrk-abort-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, held = dir + "/secret.yaml", kept = dir + "/kept", sub = dir + "/sub";
  for (const auto& f : {held, kept}) ::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  ::close(::open((sub + "/bundle.yaml").c_str(), O_CREAT | O_WRONLY, 0600));

  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios saved{};
  ASSERT_EQ(::tcgetattr(slave, &saved), 0);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &quiet), 0);

  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(pidfd, 0);
  {
    AbortGuard process = AbortGuard::KillProcess(pidfd);
    AbortGuard file = AbortGuard::RemoveFile(held);
    AbortGuard released = AbortGuard::RemoveFile(kept);
    released.Release();
    AbortGuard subFile = AbortGuard::RemoveFile(sub + "/bundle.yaml");
    AbortGuard subDir = AbortGuard::RemoveDir(sub);  // held before its file, removed after it
    AbortGuard terminal = AbortGuard::RestoreTerminal(slave, saved);
    for (const AbortGuard* g : {&process, &file, &subFile, &subDir, &terminal}) EXPECT_TRUE(g->Held());
    EXPECT_FALSE(released.Held());
    RunAbortGuards();
  }
  int ws = 0;
  ASSERT_EQ(::waitpid(child, &ws, 0), child);
  EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL);
  EXPECT_FALSE(exists(held));
  EXPECT_TRUE(exists(kept));
  EXPECT_FALSE(exists(sub));
  termios now{};
  ASSERT_EQ(::tcgetattr(slave, &now), 0);
  EXPECT_NE(now.c_lflag & ECHO, 0u);

  // Guards that have gone hold nothing any more.
  ::close(::open(held.c_str(), O_CREAT | O_WRONLY, 0600));
  { AbortGuard gone = AbortGuard::RemoveFile(held); }
  RunAbortGuards();
  EXPECT_TRUE(exists(held));

  ::close(pidfd);
  ::close(master);
  ::close(slave);
  ::unlink(held.c_str());
  ::unlink(kept.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace zrk
