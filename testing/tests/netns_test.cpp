// Runs under testing/netns-run: the fake owns port 443 of a private network
// namespace, so URLs without a port reach it.
#include "core/http/http.hpp"
#include "testing/fake_server.hpp"

namespace zrk::testkit {
namespace {

TEST(Netns, FakeOwnsPort443) {
  if (!InNetns()) GTEST_SKIP() << "run through testing/netns-run";
  TrustInProcess(*TestCa::Shared());
  FakeServer fake({.port = 443});
  auto st = fake.Start();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  fake.On("GET", "/tarnwell/ping", {200, {}, "pong"});

  EXPECT_EQ(fake.Url("c1.clusters.corvane.localhost"), "https://c1.clusters.corvane.localhost");
  auto r =
      http::DefaultClient()->Do(Context::Background(), {.url = "https://c1.clusters.corvane.localhost/tarnwell/ping"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "pong");
}

}  // namespace
}  // namespace zrk::testkit
