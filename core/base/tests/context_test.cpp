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
