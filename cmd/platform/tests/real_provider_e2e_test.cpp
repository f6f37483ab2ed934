// Sign-in against a real, independently written OpenID provider
// (testing/oidc: oidc-provider with the device flow, refresh tokens rotated
// on every use, a spent one presented again revoking the whole sign-in, and
// access tokens of one minute). The user's steps in the browser are the
// provider's own pages, driven over HTTP. Run inside a network namespace
// (zrk_cmd_provider_netns), where the provider owns port 443; the program is
// zrk-loopback, whose grants give up after 8 seconds instead of 30.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/platform/auth.hpp"
#include "cmd/platform/tests/profile_support.hpp"
#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::ReadText;
using testutil::Result;
using testutil::StartedZrk;

constexpr std::chrono::seconds kGrantDeadline{8};  // zrk-loopback's
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr const char* kSaving = "Saving the sign-in before stopping (waiting for the identity provider)...\n";

std::string findNode() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, colon - start)) / "node";
    if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return {};
}

// What a run printed, once it is stopped.
std::string errOfKilled(StartedZrk& run) {
  run.Kill();
  return run.Wait().err;
}

// Waits for the run's end, killing it when it takes longer than `bound`.
Result waitBounded(StartedZrk& run, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (testutil::Running(run.Pid()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (testutil::Running(run.Pid())) {
    ADD_FAILURE() << "still running after " << bound.count() << " s";
    run.Kill();
  }
  return run.Wait();
}

class RealProviderNetnsTest : public testutil::PlatformHomeTest {
 protected:
  void SetUp() override {
    PlatformHomeTest::SetUp();
    if (!testkit::InNetns()) GTEST_SKIP() << "runs inside a network namespace (zrk_cmd_provider_netns)";
    json::Value cfg = {{"default",
                        {{"supported_clouds", json::Value::array()},
                         {"corvane_url", "https://app.corvane.localhost"},
                         {"oidc_client_id", "default"},
                         {"oidc_max_poll_time", 60}}}};
    testutil::WriteText(home.Zrk() / "config.json", cfg.dump());
    StartProvider();
  }
  void TearDown() override {
    provider_.reset();
    http::DefaultClient()->CloseIdleConnections();
    PlatformHomeTest::TearDown();
  }

  void StartProvider() {
    const fs::path dir = fs::path(ZRK_SOURCE_DIR) / "testing" / "oidc";
    ASSERT_TRUE(fs::exists(dir / "node_modules" / "oidc-provider" / "package.json"))
        << "the OpenID provider is not installed in " << dir.string() << ": scripts/setup installs it (npm ci)";
    const std::string node = findNode();
    ASSERT_FALSE(node.empty()) << "node is not installed: scripts/setup installs it";
    auto cert = testkit::TestCa::Shared()->Issue({.dnsNames = {"auth.corvane.localhost"}});
    ASSERT_TRUE(cert) << cert.error().Text();
    provider_ = std::make_unique<StartedZrk>(
        home.Dir(), std::vector<std::string>{(dir / "provider.mjs").string()},
        std::vector<std::string>{"OIDC_CERT=" + cert->certFile, "OIDC_KEY=" + cert->keyFile,
                                 "OIDC_CA=" + testkit::TestCa::Shared()->CaFile(), "OIDC_PORT=443",
                                 "OIDC_DEVICE_INTERVAL=1", "NODE_NO_WARNINGS=1"},
        node);
    const bool up = testutil::Eventually([&] {
      return !testutil::Running(provider_->Pid()) || Control("GET", "ready", json::Value::object(), false).is_object();
    });
    ASSERT_TRUE(up && testutil::Running(provider_->Pid()))
        << "the OpenID provider did not start: " << errOfKilled(*provider_);
  }

  // A request to the provider's test controls (/__test/...).
  json::Value Control(const std::string& method, const std::string& what,
                      const json::Value& body = json::Value::object(), bool must = true) {
    http::Request req;
    req.method = method;
    req.url = "https://auth.corvane.localhost/__test/" + what;
    if (method == "POST") {
      req.body = body.dump();
      req.headers.Set("Content-Type", "application/json");
    }
    auto resp = http::DefaultClient()->Do(Context::Background().WithTimeout(std::chrono::seconds(30)), req);
    if (!resp || resp->status != 200) {
      if (must) ADD_FAILURE() << what << ": " << (resp ? resp->body : resp.error().Text());
      return nullptr;
    }
    auto v = json::Parse(resp->body);
    return v ? *v : json::Value(nullptr);
  }
  json::Value Log() { return Control("GET", "log"); }
  void Behave(const json::Value& b) { (void)Control("POST", "behaviour", b); }

  Result Run(const std::vector<std::string>& args) {
    return testutil::runZrk(home.Dir(), args, {.env = Env(), .binary = ZRK_LOOPBACK_BINARY});
  }
  std::unique_ptr<StartedZrk> Start(const std::vector<std::string>& args) {
    return std::make_unique<StartedZrk>(home.Dir(), args, Env(), ZRK_LOOPBACK_BINARY);
  }

  // The link a running login shows the user.
  std::string LinkOf(const StartedZrk& run) {
    std::string link;
    (void)testutil::Eventually([&] {
      link = extractURLFromLoginMessage(run.OutSoFar());
      return !link.empty() || !testutil::Running(run.Pid());
    });
    return link;
  }
  // The user opens the link, confirms the code, signs in and consents.
  void Approve(const std::string& link) {
    json::Value done = Control("POST", "approve", {{"link", link}, {"login", "ada"}});
    ASSERT_TRUE(done.is_object() && done.value("ok", false)) << done.dump();
  }
  void Login() {
    auto run = Start({"login"});
    const std::string link = LinkOf(*run);
    ASSERT_THAT(link, ::testing::StartsWith("https://auth.corvane.localhost/realms/corvane/"));
    ASSERT_NO_FATAL_FAILURE(Approve(link));
    Result r = waitBounded(*run, std::chrono::seconds(30));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Successfully authenticated as ada@example.org"));
  }

  // The provider's log entries of one grant type.
  std::vector<json::Value> Grants(const std::string& type) {
    std::vector<json::Value> out;
    for (const auto& e : Log())
      if (e.value("grantType", "") == type) out.push_back(e);
    return out;
  }
  // No refresh token was presented twice (which revokes the sign-in).
  void ExpectNoReuse() {
    std::map<std::string, int> presented;
    for (const auto& e : Grants("refresh_token")) {
      ++presented[e.value("refreshToken", "")];
      EXPECT_NE(e.value("detail", ""), "refresh token already used");
    }
    for (const auto& [token, n] : presented) EXPECT_EQ(n, 1) << "presented " << n << " times: " << token;
  }
  // Waits until the provider has the grant after the first `seen` log
  // entries; `taken`: until it has also answered it (the answer is held).
  bool GrantArrived(std::size_t seen, bool taken) {
    return testutil::Eventually([&] {
      json::Value log = Log();
      if (!log.is_array() || log.size() <= seen) return false;
      return !taken || log.back().contains("status");
    });
  }

  std::unique_ptr<StartedZrk> provider_;
};

TEST_F(RealProviderNetnsTest, SignsInAndRefreshesAcrossExpiry) {
  ASSERT_NO_FATAL_FAILURE(Login());
  Result who = Run({"whoami", "--json"});
  ASSERT_EQ(who.status, 0) << who.err;
  for (const char* field : {R"("logged_in": true)", R"("email": "ada@example.org")", R"("org_name": "Example Org")",
                            R"("org_id": "org-1")", R"("username": "ada")", R"("client_id": "default")"})
    EXPECT_THAT(who.out, HasSubstr(field));

  // Past the access token's expiry at the provider: the refresh token still
  // serves, and is replaced.
  const std::string access = ReadText(ProfileDir() / "access.token");
  const std::string refresh = ReadText(ProfileDir() / "refresh.token");
  (void)Control("POST", "clock", {{"advance", 120}});
  Result token = Run({"token"});
  ASSERT_EQ(token.status, 0) << token.err;
  ASSERT_NE(token.out, access + "\n");
  EXPECT_NE(ReadText(ProfileDir() / "refresh.token"), refresh);
  auto before = decodeJWTClaims(access), after = decodeJWTClaims(token.out.substr(0, token.out.size() - 1));
  ASSERT_TRUE(before && after);
  EXPECT_GT(after->at("iat").get<std::int64_t>(), before->at("exp").get<std::int64_t>());

  const auto grants = Grants("refresh_token");
  EXPECT_EQ(grants.size(), 2u);  // whoami's and token's: one-minute tokens are always due
  for (const auto& g : grants) EXPECT_EQ(g.value("status", 0), 200) << g.dump();
  ExpectNoReuse();
}

TEST_F(RealProviderNetnsTest, SixteenInvocationsAtOnceShareTheRotatingToken) {
  ASSERT_NO_FATAL_FAILURE(Login());
  std::vector<std::unique_ptr<StartedZrk>> runs;
  for (int i = 0; i < 16; ++i)
    runs.push_back(
        Start(i % 2 == 0 ? std::vector<std::string>{"token"} : std::vector<std::string>{"whoami", "--json"}));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    Result r = waitBounded(*runs[i], std::chrono::seconds(60));
    ASSERT_EQ(r.status, 0) << r.err;
    if (i % 2 == 1) {
      EXPECT_THAT(r.out, HasSubstr(R"("logged_in": true)"));
    }
  }
  const auto grants = Grants("refresh_token");
  EXPECT_EQ(grants.size(), 16u);
  for (const auto& g : grants) EXPECT_EQ(g.value("status", 0), 200) << g.dump();
  ExpectNoReuse();
  EXPECT_EQ(Run({"token"}).status, 0);
}

// Ctrl-C or SIGTERM while the refresh grant is on its way, before and after
// the provider took it: the new set is stored, then the command ends with the
// signal's status, and the next command is still signed in.
TEST_F(RealProviderNetnsTest, ASignalDuringARefreshKeepsTheSignIn) {
  ASSERT_NO_FATAL_FAILURE(Login());
  struct Case {
    std::vector<std::string> args;
    int sig;
    bool taken;  // the provider has rotated the token when the signal comes
    const char* err;
  };
  const char* token = "Error: context canceled\n";
  const char* check = "Error: sign-in check interrupted: context canceled\n";
  const std::vector<Case> cases = {
      {{"token"}, SIGINT, false, token},  {{"token"}, SIGINT, true, token},
      {{"token"}, SIGTERM, false, token}, {{"token"}, SIGTERM, true, token},
      {{"whoami"}, SIGINT, true, check},  {{"cloud", "account", "list"}, SIGTERM, true, check},
  };
  std::size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.args[0] << ", signal " << c.sig << (c.taken ? ", grant taken" : ""));
    const std::size_t seen = Log().size();
    Behave(c.taken ? json::Value{{"delayAfter", 1500}} : json::Value{{"delayBefore", 1500}});
    auto run = Start(c.args);
    ASSERT_TRUE(GrantArrived(seen, c.taken));
    run->Signal(c.sig);
    Result r = waitBounded(*run, std::chrono::seconds(30));
    EXPECT_EQ(r.status, c.sig == SIGINT ? 1 : 128 + c.sig);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(kSaving));
    EXPECT_THAT(r.err, EndsWith(c.err));
    Behave(json::Value::object());
    Result next = Run({"token"});
    EXPECT_EQ(next.status, 0) << next.err;
    kept += next.status == 0;
  }
  EXPECT_EQ(kept, cases.size());
  ExpectNoReuse();
}

// A second signal does not cut the grant short either: the program ends as
// soon as the set is stored. A third ends it at once.
TEST_F(RealProviderNetnsTest, ASecondSignalEndsOnceTheSetIsStoredAThirdAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Login());
  std::size_t seen = Log().size();
  Behave({{"delayAfter", 1500}});
  auto twice = Start({"token"});
  ASSERT_TRUE(GrantArrived(seen, true));
  twice->Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  twice->Signal(SIGINT);
  Result r = waitBounded(*twice, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 128 + SIGINT);
  Behave(json::Value::object());
  Result next = Run({"token"});
  EXPECT_EQ(next.status, 0) << next.err;
  ExpectNoReuse();

  seen = Log().size();
  Behave({{"delayAfter", 20000}});
  auto thrice = Start({"token"});
  ASSERT_TRUE(GrantArrived(seen, true));
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    thrice->Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  r = waitBounded(*thrice, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  Behave(json::Value::object());
}

// The same for the login's last poll, the one that brings the set.
TEST_F(RealProviderNetnsTest, ASignalDuringTheLastPollOfALoginKeepsTheSignIn) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ASSERT_EQ(Run({"logout"}).status, 0);
    auto run = Start({"login"});
    const std::string link = LinkOf(*run);
    ASSERT_FALSE(link.empty()) << errOfKilled(*run);
    Behave({{"delayAfter", 1500}});
    const std::size_t seen = Log().size();
    ASSERT_NO_FATAL_FAILURE(Approve(link));
    ASSERT_TRUE(testutil::Eventually([&] {
      json::Value log = Log();
      for (std::size_t i = seen; i < log.size(); ++i)
        if (log[i].value("grantType", "") == kDeviceGrant && log[i].value("status", 0) == 200) return true;
      return false;
    }));
    run->Signal(sig);
    Result r = waitBounded(*run, std::chrono::seconds(30));
    EXPECT_EQ(r.status, sig == SIGINT ? 1 : 128 + sig);
    EXPECT_THAT(r.err, HasSubstr(kSaving));
    EXPECT_THAT(r.err, EndsWith("Error: login interrupted once the sign-in of ada@example.org was saved: context "
                                "canceled\n"));
    Behave(json::Value::object());
    Result next = Run({"token"});
    EXPECT_EQ(next.status, 0) << next.err;
  }
  ExpectNoReuse();
}

// The device code is gone (expired and dropped by the provider): its answer,
// invalid_grant, is final, and the login ends at once.
TEST_F(RealProviderNetnsTest, PollingStopsAtTheProvidersFinalAnswer) {
  auto run = Start({"login"});
  ASSERT_FALSE(LinkOf(*run).empty()) << errOfKilled(*run);
  (void)Control("POST", "clock", {{"advance", 3600}});
  Result r = waitBounded(*run, std::chrono::seconds(15));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: login failed: the identity provider ended the login: invalid_grant (grant request is "
            "invalid)\n");
  std::size_t finals = 0, after = 0;
  for (const auto& g : Grants(kDeviceGrant)) {
    if (finals > 0) ++after;
    if (g.value("error", "") != "authorization_pending") ++finals;
  }
  EXPECT_EQ(finals, 1u);
  EXPECT_EQ(after, 0u) << "polls after the final answer";
}

// Eight commands queued at the token lock while the provider takes the grant
// and never answers: one deadline in all, not one each; a later command
// tries again.
TEST_F(RealProviderNetnsTest, EightCommandsAgainstAHangingProviderWaitOneDeadline) {
  ASSERT_NO_FATAL_FAILURE(Login());
  Behave({{"hang", true}});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<StartedZrk>> runs;
  for (int i = 0; i < 8; ++i) runs.push_back(Start({"token"}));
  int waited = 0, told = 0;
  for (auto& run : runs) {
    Result r = waitBounded(*run, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 1);
    waited += r.err ==
              "Error: token refresh failed: refresh request failed: the identity provider did not answer "
              "within 8 seconds\n";
    // Those that waited more than a second for the first said so before.
    const std::string_view notice = "Waiting for another invocation (process ";
    const std::string_view err(r.err);
    const std::string_view error = err.starts_with(notice) ? err.substr(err.find('\n') + 1) : err;
    told += error.starts_with("Error: token refresh failed: the identity provider did not answer a token refresh ");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(told, 7);
  EXPECT_LT(took, 3 * kGrantDeadline);  // eight deadlines one after another before
  ::testing::Test::RecordProperty(
      "seconds_for_eight",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 1000.0));
  std::size_t hung = 0;
  for (const auto& e : Log()) hung += e.value("state", "") == "hung";
  EXPECT_EQ(hung, 1u);

  Behave(json::Value::object());
  std::this_thread::sleep_for(kGrantDeadline);
  Result later = Run({"token"});
  EXPECT_EQ(later.status, 0) << later.err;
  ExpectNoReuse();
}

// A provider that answers 503 or is down has not ended the session: no
// "authentication expired", and the session works once it answers again. A
// refused refresh still sends the user to sign in again.
TEST_F(RealProviderNetnsTest, AnUnreachableProviderIsToldAsSuch) {
  ASSERT_NO_FATAL_FAILURE(Login());
  Behave({{"status", 503}});
  Result r = Run({"cloud", "account", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: the identity provider could not be reached: token refresh failed "
                                           "with status 503: "));
  Result who = Run({"whoami", "--json"});
  EXPECT_EQ(who.status, 0);
  EXPECT_THAT(who.out, HasSubstr(R"("logged_in": false)"));
  Behave(json::Value::object());
  EXPECT_EQ(Run({"token"}).status, 0);

  testutil::WriteText(ProfileDir() / "refresh.token", "not-a-refresh-token");
  r = Run({"cloud", "account", "list"});
  EXPECT_EQ(r.err,
            "Error: authentication expired: run 'zrk login' again: your authentication session has expired, please "
            "log in again\n");

  provider_->Signal(SIGTERM);
  (void)provider_->Wait();
  r = Run({"cloud", "account", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: the identity provider could not be reached: token refresh failed: "
                                           "refresh request failed: "));
  EXPECT_THAT(r.err, HasSubstr("Couldn't connect"));
  EXPECT_THAT(r.err, Not(HasSubstr("authentication expired")));
}

}  // namespace
}  // namespace zrk::cmd
