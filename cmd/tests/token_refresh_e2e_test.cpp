// Token refresh when several invocations of the built program share one
// profile, and when one is killed part-way through a refresh.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/tests/profile_support.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace signintest;
using testutil::ReadText;
using testutil::Result;

constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";

std::string grantAnswer(const std::string& access, const std::string& refresh, const std::string& id) {
  return json::Value{{"access_token", access}, {"refresh_token", refresh}, {"id_token", id}}.dump();
}

// Names in the directory that are temporaries of an atomic write.
std::vector<std::string> temporariesIn(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(".zrk-tmp.")) found.push_back(e.path().filename().string());
  return found;
}

class TokenRefreshE2ETest : public testutil::PlatformHomeTest {
 protected:
  void ExpectWholeSet(const std::string& access, const std::string& refresh, const std::string& id) {
    const std::vector<std::pair<const char*, std::string>> files = {
        {"access.token", access}, {"refresh.token", refresh}, {"id.token", id}};
    for (const auto& [name, want] : files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ReadText(ProfileDir() / name), want);
      EXPECT_EQ(testkit::ModeOf(ProfileDir() / name), 0600u);
    }
    EXPECT_THAT(temporariesIn(ProfileDir()), ::testing::IsEmpty());
  }
};

// The provider takes each refresh token once: the first grant is answered,
// any further one would be refused (the fake's default answer is 404).
TEST_F(TokenRefreshE2ETest, SideBySideInvocationsShareOneGrant) {
  SignIn(UserJWT(60, "old"), "r-1", "id-1");
  const std::string fresh = UserJWT(3600, "fresh");
  // Held back, so that every invocation reaches the refresh before it lands.
  Fake().On("POST", kTokenPath,
            {200, {{"Content-Type", "application/json"}}, grantAnswer(fresh, "r-2", "id-2"),
             std::chrono::milliseconds(500)});

  constexpr int kRuns = 32;
  std::vector<Result> results(kRuns);
  std::vector<std::vector<std::string>> args(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    // Both paths that refresh: the token command and the shared middleware.
    args[i] = i % 2 == 0 ? std::vector<std::string>{"token"} : std::vector<std::string>{"whoami", "--json"};
    runs.emplace_back([&, i] { results[i] = Zrk(args[i]); });
  }
  for (auto& t : runs) t.join();

  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(::testing::Message() << "run " << i << ": " << args[i][0]);
    ASSERT_EQ(results[i].status, 0) << results[i].err;
    if (i % 2 == 0) {
      EXPECT_EQ(results[i].out, fresh + "\n");
    } else {
      EXPECT_THAT(results[i].out, HasSubstr(R"("logged_in": true)"));
    }
  }
  EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), 1u);
  ExpectWholeSet(fresh, "r-2", "id-2");
}

// The cluster-token cache on disk follows the same rule per cluster: one
// exchange with the broker between side-by-side invocations.
TEST_F(TokenRefreshE2ETest, SideBySideInvocationsShareOneClusterExchange) {
  SignIn(UserJWT(3600), "r-1");
  const std::string clusterToken = UserJWT(3600, "cluster");
  constexpr int kRuns = 32;
  for (int i = 0; i < kRuns; ++i)
    Fake().On("POST", "/cluster/graphql", {200, {{"Content-Type", "application/json"}}, ClusterEdges("c1", "c1-id")});
  // A second exchange would meet the fake's default 404, a refusal.
  Fake().On("POST", "/cluster/clusters/c1-id/token",
            {200, {{"Content-Type", "application/json"}}, BrokerBody(clusterToken), std::chrono::milliseconds(500)});

  std::vector<Result> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) runs.emplace_back([&, i] { results[i] = Zrk({"token", "--cluster", "c1"}); });
  for (auto& t : runs) t.join();

  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(results[i].status, 0) << results[i].err;
    EXPECT_EQ(results[i].out, clusterToken + "\n");
  }
  EXPECT_EQ(Fake().RequestsTo("/cluster/clusters/c1-id/token").size(), 1u);
  const fs::path dir = ProfileDir() / "clusters" / "c1-id";
  EXPECT_EQ(ReadText(dir / "access.token"), clusterToken);
  EXPECT_EQ(testkit::ModeOf(dir / "access.token"), 0600u);
  EXPECT_THAT(temporariesIn(dir), ::testing::IsEmpty());
}

// Killed at many points from the grant's arrival to the last write, the
// program leaves a set the next invocation continues from.
TEST_F(TokenRefreshE2ETest, KillDuringRefreshLeavesAUsableSet) {
  const auto env = Env();
  int grants = 0;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE(::testing::Message() << "killed " << step << " ms after the grant arrived");
    SignIn(UserJWT(60, "old"), "r-old", "id-old");
    const std::string next = UserJWT(3600, "s" + std::to_string(step));
    const std::string after = UserJWT(3600, "t" + std::to_string(step));
    Fake().On("POST", kTokenPath,
              {200, {{"Content-Type", "application/json"}}, grantAnswer(next, "r-" + std::to_string(step), "id-n")});
    // The killed run takes the queued answer; a later grant gets this one.
    Fake().SetDefault({200, {{"Content-Type", "application/json"}}, grantAnswer(after, "r-x", "id-x")});

    testutil::StartedZrk killed(home.Dir(), {"token"}, env);
    ASSERT_TRUE(Fake().WaitForRequests(static_cast<size_t>(grants) + 1, std::chrono::seconds(20)));
    ++grants;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    killed.Kill();
    (void)killed.Wait();  // killed or done, either is a crash point

    Result r = Zrk({"token"});
    ASSERT_EQ(r.status, 0) << r.err;
    const bool refreshedAgain = Fake().RequestCount() > static_cast<size_t>(grants);
    if (refreshedAgain) {
      ++grants;
      EXPECT_EQ(r.out, after + "\n");
      EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-x");
      EXPECT_THAT(temporariesIn(ProfileDir()), ::testing::IsEmpty());
    } else {
      // The killed run had stored its whole set.
      EXPECT_EQ(r.out, next + "\n");
      EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-" + std::to_string(step));
    }
    Result out = Zrk({"logout"});
    EXPECT_EQ(out.status, 0) << out.err;
    grants = static_cast<int>(Fake().RequestCount());
  }
}

}  // namespace
}  // namespace zrk::cmd
