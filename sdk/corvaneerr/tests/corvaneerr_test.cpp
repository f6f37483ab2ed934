#include "sdk/corvaneerr/corvaneerr.hpp"

#include <gtest/gtest.h>

namespace zrk::corvaneerr {
namespace {

struct Inner {
  int code;
};

TEST(CorvaneErr, TextIsTheMessageAlone) {
  const zrk::Error abort =
      NewAbortError("access token is empty, please log in again", "Empty access token", "empty access token");
  const zrk::Error auth =
      NewAuthenticationError("authentication failed: HTTP 401", "Authentication Failed", "{\"detail\":\"bad token\"}");
  EXPECT_EQ(abort.Text(), "access token is empty, please log in again");
  EXPECT_EQ(auth.Text(), "authentication failed: HTTP 401");

  const AbortError* a = abort.Find<AbortError>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Subject, "Empty access token");
  EXPECT_EQ(a->LogMessage, "empty access token");
  EXPECT_FALSE(a->WarnOnly);
  EXPECT_FALSE(a->OriginalError.has_value());

  const AuthenticationError* e = auth.Find<AuthenticationError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message, "authentication failed: HTTP 401");
  EXPECT_EQ(e->Subject, "Authentication Failed");
  EXPECT_EQ(e->LogMessage, "{\"detail\":\"bad token\"}");
}

TEST(CorvaneErr, AbortWithoutCauseEndsTheChain) {
  const zrk::Error abort = NewAbortError("cloud account 7 not found", "Not Found", "cloud account 7 not found");
  EXPECT_FALSE(abort.Cause().has_value());
  EXPECT_EQ(abort.Find<Inner>(), nullptr);
}

TEST(CorvaneErr, AbortWithCauseIsTransparentToTheChainSearch) {
  const zrk::Error original = zrk::Error::Typed("dial tcp: refused", Inner{42});
  const zrk::Error abort = ToError(AbortError{"could not obtain cluster token for c1", "Cluster Token Exchange Failed",
                                              "token broker denied exchange or cluster unreachable", true, original});
  EXPECT_EQ(abort.Text(), "could not obtain cluster token for c1");
  ASSERT_TRUE(abort.Cause().has_value());
  EXPECT_EQ(abort.Cause()->Text(), "dial tcp: refused");
  EXPECT_TRUE(abort.Is(original));
  const Inner* inner = zrk::Error::Wrap("listing clusters", abort).Find<Inner>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->code, 42);
  EXPECT_TRUE(abort.Find<AbortError>()->WarnOnly);
}

TEST(CorvaneErr, IsAuthenticationErrorSearchesTheChain) {
  const zrk::Error auth =
      NewAuthenticationError("no access token available", "Authentication Required", "empty access token");
  const zrk::Error wrapped = zrk::Error::Wrap("running query", zrk::Error::Wrap("login failed", auth));
  EXPECT_EQ(wrapped.Text(), "running query: login failed: no access token available");
  EXPECT_TRUE(IsAuthenticationError(auth));
  EXPECT_TRUE(IsAuthenticationError(wrapped));
  EXPECT_TRUE(IsAuthenticationError(ToError(AbortError{"m", "s", "l", false, wrapped})));

  EXPECT_FALSE(IsAuthenticationError(zrk::Error::New("no access token available")));
  EXPECT_FALSE(IsAuthenticationError(
      NewAbortError("missing access token", "Authentication Required", "no access token in persona")));
  EXPECT_EQ(auth.Find<AbortError>(), nullptr);
}

}  // namespace
}  // namespace zrk::corvaneerr
