// Sign-in against a real, independently written OpenID provider
// (testing/oidc: oidc-provider with the device flow, refresh tokens rotated
// on every use, a spent one presented again revoking the whole sign-in, and
// access tokens of one minute). The user's steps in the browser are the
// provider's own pages, driven over HTTP. Run inside a network namespace
// (zrk_cmd_provider_netns), where the provider owns port 443; the program is
// zrk-loopback, whose grants give up after 8 seconds instead of 30.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/platform/auth.hpp"
#include "cmd/platform/tests/profile_support.hpp"
#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"
#include "testing/other_user.hpp"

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
    // Node loads the provider's modules slowly on a loaded machine: a
    // bound of its own, longer than Eventually's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool up = false;
    for (;;) {
      // Short tries on fresh connections: one that hangs must not take the whole bound.
      http::DefaultClient()->CloseIdleConnections();
      up = !testutil::Running(provider_->Pid()) ||
           Control("GET", "ready", json::Value::object(), false, std::chrono::seconds(2)).is_object();
      if (up || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up && testutil::Running(provider_->Pid()))
        << "the OpenID provider did not start (its output: " << provider_->OutSoFar()
        << "): " << errOfKilled(*provider_);
  }

  // A request to the provider's test controls (/__test/...).
  json::Value Control(const std::string& method, const std::string& what,
                      const json::Value& body = json::Value::object(), bool must = true,
                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
    http::Request req;
    req.method = method;
    req.url = "https://auth.corvane.localhost/__test/" + what;
    if (method == "POST") {
      req.body = body.dump();
      req.headers.Set("Content-Type", "application/json");
    }
    auto resp = http::DefaultClient()->Do(Context::Background().WithTimeout(timeout), req);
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
  // One grant for those that waited while another stored a set, one each
  // for those started after a set was stored.
  const auto grants = Grants("refresh_token");
  EXPECT_GE(grants.size(), 1u);
  EXPECT_LE(grants.size(), 16u);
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

// The same for the login's last poll, the one that brings the set, when its
// answer comes within the moment an interrupted login still waits.
TEST_F(RealProviderNetnsTest, ASignalDuringTheLastPollOfALoginKeepsTheSignIn) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ASSERT_EQ(Run({"logout"}).status, 0);
    auto run = Start({"login"});
    const std::string link = LinkOf(*run);
    ASSERT_FALSE(link.empty()) << errOfKilled(*run);
    Behave({{"delayAfter", 200}});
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
    EXPECT_EQ(r.err, "Error: login interrupted once the sign-in of ada@example.org was saved: context canceled\n");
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
// tries again, and is served as soon as the provider answers.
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
    told += error.starts_with("Error: token refresh failed: another invocation's token refresh ");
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

  // The provider answers again: the next command is served at once.
  Behave(json::Value::object());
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

// An outage while the user approves is waited out: a 5xx answer, or one
// that asks to try again later, is no final answer on the device code.
TEST_F(RealProviderNetnsTest, ApprovedLoginsOutlastABriefOutage) {
  struct Case {
    int status;
    const char* error;
  };
  const std::vector<Case> cases = {{503, "temporarily_unavailable"},
                                   {500, "server_error"},
                                   {400, "temporarily_unavailable"},
                                   {503, "access_denied"}};
  std::size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.error);
    ASSERT_EQ(Run({"logout"}).status, 0);
    auto run = Start({"login"});
    const std::string link = LinkOf(*run);
    ASSERT_FALSE(link.empty()) << errOfKilled(*run);
    const std::size_t seen = Log().size();
    Behave({{"status", c.status}, {"error", c.error}, {"forMs", 2500}});
    ASSERT_NO_FATAL_FAILURE(Approve(link));
    Result r = waitBounded(*run, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    kept += r.status == 0;
    std::size_t outage = 0;
    json::Value log = Log();
    for (std::size_t i = seen; i < log.size(); ++i) outage += log[i].value("status", 0) == c.status;
    EXPECT_GE(outage, 1u) << "no poll met the outage";
  }
  ::testing::Test::RecordProperty("approved_logins_kept", std::to_string(kept) + " of " + std::to_string(cases.size()));
}

// Commands started together with one-minute tokens (always due under the
// refresh margin) against a provider that answers late: the set one of them
// stores serves all the others, each done within about one grant's time. A
// command started after them refreshes as usual.
TEST_F(RealProviderNetnsTest, CommandsStartedTogetherShareOneGrantOfShortTokens) {
  ASSERT_NO_FATAL_FAILURE(Login());
  // Late enough that one grant's time, with the start and end of eight
  // sanitized processes on a loaded machine, stays apart from two grants'.
  constexpr auto kLate = std::chrono::milliseconds(5000);
  const std::size_t before = Grants("refresh_token").size();
  Behave({{"delayBefore", kLate.count()}});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<StartedZrk>> runs;
  for (int i = 0; i < 8; ++i) runs.push_back(Start({"token"}));
  std::set<std::string> printed;
  for (auto& run : runs) {
    Result r = waitBounded(*run, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.err;
    printed.insert(r.out);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 2 * kLate) << "one grant after another";
  EXPECT_EQ(printed.size(), 1u);
  EXPECT_EQ(Grants("refresh_token").size(), before + 1);

  Behave(json::Value::object());
  Result later = Run({"token"});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_THAT(printed, Not(::testing::Contains(later.out)));
  EXPECT_EQ(Grants("refresh_token").size(), before + 2);
  ExpectNoReuse();
}

// Two hosts share the home. On one (a network namespace of its own, its
// clock 5 s ahead), the route to the provider hangs; on this one, the
// provider answers. Commands here wait for the hanging grant at most, most
// are served once it ends, and every one started after it is served.
TEST_F(RealProviderNetnsTest, AHostWhoseRouteHangsHoldsUpNoOther) {
  ASSERT_NO_FATAL_FAILURE(Login());
  // The other host's namespace: the provider's name leads to a listener that
  // takes connections and never answers.
  const char* listener =
      "require('child_process').execFileSync('ip', ['link', 'set', 'lo', 'up']);"
      "const held = [];"
      "require('net').createServer((s) => { held.push(s); console.log('connected'); })"
      ".listen(443, '127.0.0.1', () => console.log('listening'));";
  StartedZrk host(home.Dir(), {"-n", findNode(), "-e", listener}, {}, "/usr/bin/unshare");
  ASSERT_TRUE(testutil::Eventually([&] { return host.OutSoFar().find("listening") != std::string::npos; }))
      << errOfKilled(host);
  std::vector<std::string> env = Env();
  // The program is sanitized: the preloaded clock goes first all the same.
  // Only the wall clock is set apart, as between hosts.
  env.push_back("ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0");
  env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  StartedZrk hanging(home.Dir(),
                     {"--net=/proc/" + std::to_string(host.Pid()) + "/ns/net", "/usr/bin/faketime", "-f", "+5s",
                      ZRK_LOOPBACK_BINARY, "token"},
                     env, "/usr/bin/nsenter");
  ASSERT_TRUE(testutil::Eventually([&] { return host.OutSoFar().find("connected") != std::string::npos; }))
      << errOfKilled(hanging);

  struct Here {
    std::unique_ptr<StartedZrk> run;
    std::chrono::steady_clock::time_point start;
    bool afterHanging = false;
  };
  std::vector<Here> here;
  // Each one's end, as it comes, also while the later ones are started.
  std::vector<std::chrono::steady_clock::time_point> ended;
  const auto noteEnds = [&] {
    bool all = true;
    for (std::size_t i = 0; i < here.size(); ++i) {
      if (ended[i] == std::chrono::steady_clock::time_point{} && !testutil::Running(here[i].run->Pid()))
        ended[i] = std::chrono::steady_clock::now();
      all = all && ended[i] != std::chrono::steady_clock::time_point{};
    }
    return all;
  };
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    while (std::chrono::steady_clock::now() < first + i * std::chrono::seconds(1)) {
      (void)noteEnds();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    here.push_back({Start({"token"}), std::chrono::steady_clock::now(), !testutil::Running(hanging.Pid())});
    ended.emplace_back();
  }
  ASSERT_TRUE(testutil::Eventually(noteEnds));
  int refused = 0, afterward = 0;
  for (std::size_t i = 0; i < here.size(); ++i) {
    auto& c = here[i];
    Result r = c.run->Wait();
    // A second deadline waited out after the hanging one still fails this
    // for the first ones started; the rest is room for a loaded machine.
    EXPECT_LT(ended[i] - c.start, kGrantDeadline + std::chrono::seconds(6)) << r.err;
    refused += r.status != 0;
    if (c.afterHanging) {
      ++afterward;
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  Result h = waitBounded(hanging, std::chrono::seconds(30));
  EXPECT_EQ(h.err,
            "Error: token refresh failed: refresh request failed: the identity provider did not answer within 8 "
            "seconds\n");
  EXPECT_GE(afterward, 2);
  EXPECT_LE(refused, 3) << "of 12";
  ::testing::Test::RecordProperty("refused_here", std::to_string(refused) + " of 12");
  ExpectNoReuse();
}

// FNV-1a, as earlier versions named the refresh token in their note.
std::string oldFingerprint(std::string_view token) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : token) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

// Whatever stands where earlier versions kept the note of an unanswered
// grant is no reason to wait or to refuse.
TEST_F(RealProviderNetnsTest, WhateverStandsAtTheOldNotePathIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(Login());
  const fs::path note = ProfileDir() / "refresh.unanswered";
  const auto fresh = [&] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return fmt::format("{} {}\n", ms, oldFingerprint(ReadText(ProfileDir() / "refresh.token")));
  };
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0); }},
      {"a socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(note.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, note.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
      {"a device", [&] { ASSERT_EQ(::mknod(note.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); }},
      {"a directory", [&] { fs::create_directory(note); }},
      {"a note just written", [&] { testutil::WriteText(note, fresh()); }},
      {"another owner's note",
       [&] {
         testutil::WriteText(note, fresh());
         testkit::GiveTo(note);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.make());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"token"}, {"whoami", "--json"}}) {
      auto run = Start(args);
      Result r = waitBounded(*run, std::chrono::seconds(5));
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    std::error_code ec;
    fs::remove_all(note, ec);
  }
  ExpectNoReuse();
}

// Ctrl-C of a login whose poll hangs ends it at once: nothing was approved,
// nothing is saved, and no word of saving.
TEST_F(RealProviderNetnsTest, CtrlCOfALoginWhosePollHangsEndsAtOnce) {
  auto run = Start({"login"});
  ASSERT_FALSE(LinkOf(*run).empty()) << errOfKilled(*run);
  const std::size_t seen = Log().size();
  Behave({{"hang", true}});
  ASSERT_TRUE(testutil::Eventually([&] {
    json::Value log = Log();
    for (std::size_t i = seen; i < log.size(); ++i)
      if (log[i].value("state", "") == "hung") return true;
    return false;
  }));
  const auto sent = std::chrono::steady_clock::now();
  run->Signal(SIGINT);
  Result r = waitBounded(*run, std::chrono::seconds(30));
  const auto took = std::chrono::steady_clock::now() - sent;
  // At once, not at the grant's deadline: a sanitized program's exit alone
  // takes over a second on a loaded machine.
  EXPECT_LT(took, kGrantDeadline / 2);
  ::testing::Test::RecordProperty(
      "seconds_to_end", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 1000.0));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: login failed: context canceled\n");
  EXPECT_FALSE(fs::exists(ProfileDir() / "access.token"));
  Behave(json::Value::object());
}

// Ctrl-Z of a command whose grant the provider took at once and answers
// 3 s later, resumed long after the grant's deadline: the answer that came
// meanwhile is stored. The profile's other commands meanwhile end within a
// deadline instead of waiting for the stopped one.
TEST_F(RealProviderNetnsTest, AnAnswerThatCameWhileStoppedIsKept) {
  ASSERT_NO_FATAL_FAILURE(Login());
  const std::size_t seen = Log().size();
  Behave({{"delayAfter", 3000}});
  auto stopped = Start({"token"});
  ASSERT_TRUE(GrantArrived(seen, true));
  stopped->Signal(SIGSTOP);
  const auto at = std::chrono::steady_clock::now();
  auto other = Start({"token"});
  Result o = waitBounded(*other, kGrantDeadline + std::chrono::seconds(5));
  EXPECT_EQ(o.status, 1);
  // It says once whom it waits for, then that the wait ran out.
  EXPECT_EQ(o.err,
            "Waiting for another invocation (process " + std::to_string(stopped->Pid()) +
                "), which is talking to the identity provider...\n"
                "Error: token refresh failed: another invocation's token refresh did not end within 8 seconds\n");
  std::this_thread::sleep_until(at + kGrantDeadline + std::chrono::seconds(3));
  stopped->Signal(SIGCONT);
  Result r = waitBounded(*stopped, std::chrono::seconds(15));
  EXPECT_EQ(r.status, 0) << r.err;
  Behave(json::Value::object());
  EXPECT_EQ(r.out, ReadText(ProfileDir() / "access.token") + "\n");
  Result next = Run({"token"});
  EXPECT_EQ(next.status, 0) << next.err;
  ExpectNoReuse();
}

}  // namespace
}  // namespace zrk::cmd
