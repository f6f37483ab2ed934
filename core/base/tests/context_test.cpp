#include "core/base/context.hpp"

#include <thread>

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

}  // namespace
}  // namespace zrk
