/*
 * Checks how errors chain: wrapping joins the texts with a colon and keeps the cause reachable,
 * payloads are found by type below outer wraps, and the Expected helpers build the same texts.
 */
#include "core/base/error.hpp"

#include <gtest/gtest.h>

namespace zrk {
namespace {

struct Payload {
  int code;
};

TEST(Error, WrapPrefixesPhraseAndKeepsCause) {
  Error root = Error::New("connection refused");
  Error e = Error::Wrap("listing cloud accounts", Error::Wrap("request failed", root));
  EXPECT_EQ(e.Text(), "listing cloud accounts: request failed: connection refused");
  EXPECT_TRUE(e.Is(root));
  // The match runs from wrapper to cause only, so the inner error does not match the one around
  // it.
  EXPECT_FALSE(root.Is(e));
  ASSERT_TRUE(e.Cause().has_value());
  EXPECT_EQ(e.Cause()->Text(), "request failed: connection refused");
}

TEST(Error, FindSearchesTheWholeChain) {
  Error typed = Error::Typed("boom", Payload{7}, Error::New("cause"));
  Error outer = Error::Wrap("a", Error::Wrap("b", typed));
  ASSERT_NE(outer.Find<Payload>(), nullptr);
  EXPECT_EQ(outer.Find<Payload>()->code, 7);
  EXPECT_EQ(Error::New("x").Find<Payload>(), nullptr);
  // The search passes through a typed node to its cause.
  struct Inner {};
  // Inner sits below a node that carries a Payload, so a search ending at the first payload would
  // miss it.
  Error deep = Error::Wrap("top", Error::Typed("mid", Payload{1}, Error::Typed("leaf", Inner{})));
  EXPECT_TRUE(deep.Has<Inner>());
}

TEST(Error, ExpectedHelpers) {
  auto f = []() -> Expected<int> { return Failf("bad {} {}", 1, "x"); };
  auto r = f();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "bad 1 x");
  // Called at once, so w is the Status itself; the error moves from an Expected<int> to a Status.
  auto w = [&]() -> Status { return WrapFail("outer", r.error()); }();
  EXPECT_EQ(w.error().Text(), "outer: bad 1 x");
}

}  // namespace
}  // namespace zrk
