// The token and profile stores where users' homes live: NFS, directories
// left by a run under sudo, directories the user can write but not read;
// and commands that wait for a store's lock.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/platform/tests/profile_support.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"
#include "testing/other_user.hpp"
#include "testing/preload.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace signintest;
using testutil::kDevicePath;
using testutil::kTokenPath;
using testutil::ReadText;
using testutil::Result;
using testutil::TokenAnswer;

void queueSignIn(testkit::FakeServer& fake, const std::string& tokens) {
  fake.On("POST", kDevicePath,
          {200,
           {{"Content-Type", "application/json"}},
           json::Value{{"device_code", "dc-1"},
                       {"verification_uri_complete", "https://auth.corvane.localhost/device?user_code=AB"},
                       {"interval", 1}}
               .dump()});
  fake.On("POST", kTokenPath, {200, {{"Content-Type", "application/json"}}, tokens});
}

// True when the program (not the fork before it) has the lock file of
// `dir` open: it waits for the lock.
bool waitsForLockOf(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  if (fs::read_symlink(proc / "exe", ec) != fs::weakly_canonical(ZRK_BINARY, ec)) return false;
  const fs::path want = fs::weakly_canonical(dir / file::kLockName, ec);
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code linkEc;
    if (fs::read_symlink(fd.path(), linkEc) == want) return true;
  }
  return false;
}

class HomeStoreE2ETest : public testutil::PlatformHomeTest {
 protected:
  // A refresh token is spent once; each grant answers a new set.
  void RotateOnEveryGrant() {
    Fake().SetResponder([this](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
      if (r.path != kTokenPath || r.body.find("grant_type=refresh_token") == std::string::npos) return std::nullopt;
      std::string presented = r.body.substr(r.body.find("refresh_token=") + 14);
      presented = presented.substr(0, presented.find('&'));
      std::lock_guard lk(m_);
      if (!spent_.insert(presented).second)
        return testkit::Answer{400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant"})"};
      ++grants_;
      const std::string n = std::to_string(grants_);
      return testkit::Answer{
          200, {{"Content-Type", "application/json"}}, TokenAnswer(UserJWT(3600, "g" + n), "r-g" + n, "id-g" + n)};
    });
  }
  int Grants() {
    std::lock_guard lk(m_);
    return grants_;
  }

  std::mutex m_;
  std::set<std::string> spent_;
  int grants_ = 0;
};

// Linux's NFS client locks no descriptor that is not open for writing
// (through the preloaded shim, as it answers): eight refreshes at once with
// an expired access token, round after round, still share one grant a round
// and keep every command signed in.
TEST_F(HomeStoreE2ETest, RefreshesShareOneGrantOnNfs) {
  RotateOnEveryGrant();
  extraEnv = {testkit::Preload(ZRK_REFUSE_CALLS_LIB), "ZRK_REFUSE_FLOCK=EBADF",
              "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
  constexpr int kRounds = 3, kRuns = 8;
  int failed = 0;
  std::vector<int> grantsPerRound;
  std::vector<std::size_t> sentPerRound;
  for (int round = 0; round < kRounds; ++round) {
    SignIn(UserJWT(60, "old"), "r-start-" + std::to_string(round), "id-old");
    const int before = Grants();
    const std::size_t sent = Fake().RequestsTo(kTokenPath).size();
    std::vector<std::unique_ptr<testutil::StartedZrk>> runs;
    for (int i = 0; i < kRuns; ++i)
      runs.push_back(std::make_unique<testutil::StartedZrk>(home.Dir(), std::vector<std::string>{"token"}, Env()));
    for (auto& run : runs) {
      Result r = run->Wait();
      if (r.status != 0) {
        ++failed;
        ADD_FAILURE() << "round " << round << ": " << r.err;
      }
    }
    grantsPerRound.push_back(Grants() - before);
    sentPerRound.push_back(Fake().RequestsTo(kTokenPath).size() - sent);
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(grantsPerRound, std::vector<int>(kRounds, 1));
  EXPECT_EQ(sentPerRound, std::vector<std::size_t>(kRounds, 1));
}

// A refresh refused because another invocation rotated the token first: the
// set that one stored serves, rather than a word that the session expired.
TEST_F(HomeStoreE2ETest, ARefusedGrantUsesTheSetStoredMeanwhile) {
  SignIn(UserJWT(60, "old"), "r-1", "id-1");
  const std::string rotated = UserJWT(3600, "rotated");
  Fake().SetResponder([&](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
    if (r.path != kTokenPath) return std::nullopt;
    // What another invocation that got past the lock would have done.
    testutil::WriteTokens(home.Path(), rotated, "r-2", "id-2");
    return testkit::Answer{400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant"})"};
  });
  for (const auto& args : std::vector<std::vector<std::string>>{{"token"}, {"whoami", "--json"}}) {
    SCOPED_TRACE(args[0]);
    SignIn(UserJWT(60, "old"), "r-1", "id-1");
    Result r = Zrk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (args[0] == "token") {
      EXPECT_EQ(r.out, rotated + "\n");
    } else {
      EXPECT_THAT(r.out, HasSubstr(R"("logged_in": true)"));
    }
  }
}

// On the first run (no config.json) the store is made under its lock; a
// command interrupted while it waits for it ends with the signal's status
// and prints nothing of its own.
TEST_F(HomeStoreE2ETest, AnInterruptedFirstRunPrintsNothing) {
  fs::remove(home.Zrk() / "config.json");
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"config", "get"}}) {
    for (const auto& [sig, status] : std::vector<std::pair<int, int>>{{SIGINT, 1}, {SIGTERM, 128 + SIGTERM}}) {
      SCOPED_TRACE(::testing::Message() << args.back() << ", signal " << sig);
      auto held = file::Lock::Acquire(home.Zrk(), Context::Background());
      ASSERT_TRUE(held) << held.error().Text();
      testutil::StartedZrk run(home.Dir(), args, Env());
      ASSERT_TRUE(testutil::Eventually([&] { return waitsForLockOf(run.Pid(), home.Zrk()); }))
          << "never waited for the lock";
      run.Signal(sig);
      Result r = run.Wait();
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: context canceled\n");
      EXPECT_FALSE(fs::exists(home.Zrk() / "config.json"));
    }
  }
}

// A cluster token just minted is cached only when the profile's token lock
// is free at once: a command never waits for it.
TEST_F(HomeStoreE2ETest, CachingAClusterTokenNeverWaits) {
  SignIn(UserJWT(3600), "r-1");
  const std::string clusterToken = UserJWT(3600, "cluster");
  Fake().On("POST", "/cluster/graphql", {200, {{"Content-Type", "application/json"}}, ClusterEdges("c1", "c1-id")});
  Fake().On("POST", "/cluster/clusters/c1-id/token",
            {200, {{"Content-Type", "application/json"}}, BrokerBody(clusterToken)});
  auto held = file::Lock::Acquire(ProfileDir(), Context::Background());
  ASSERT_TRUE(held) << held.error().Text();

  testutil::StartedZrk run(home.Dir(), {"token", "--cluster", "c1"}, Env());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(testutil::Eventually([&] { return !testutil::Running(run.Pid()); })) << "waited for the lock";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));  // a wait would last 30 s
  Result r = run.Wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, clusterToken + "\n");
  EXPECT_FALSE(fs::exists(ProfileDir() / "clusters" / "c1-id" / "access.token"));
}

// The same home as another user (not root): the store's directories are
// theirs unless a case makes them root's.
class HomeStoreOtherUserE2ETest : public HomeStoreE2ETest {
 protected:
  void SetUp() override {
    HomeStoreE2ETest::SetUp();
    fs::copy_file(Fake().CaFile(), home.Path() / "ca.pem");
    testkit::GiveTo(home.Path());
  }
  std::vector<std::string> UserEnv() const {
    std::vector<std::string> env = {"SSL_CERT_FILE=" + (home.Path() / "ca.pem").string()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
  }
  Result ZrkAsUser(const std::vector<std::string>& args) {
    return testutil::runZrk(home.Dir(), args, {.env = UserEnv(), .otherUser = true});
  }
  // Tokens written by the test, then given to the user.
  void SignInAsUser(const std::string& access, const std::string& refresh, const std::string& id) {
    SignIn(access, refresh, id);
    testkit::GiveTo(home.Zrk());
  }
  // As a run under sudo makes its directories: root's, 0700.
  static void madeByRoot(const fs::path& dir) {
    testkit::GiveTo(dir, 0, 0);
    fs::permissions(dir, fs::perms(0700));
  }
  std::string ChownAdvice(const fs::path& p) const {
    return p.string() + " is owned by root (uid 0); remove it or run 'sudo chown -R 65534:65534 " + p.string() + "'";
  }
};

// A token directory, or the profile directory, that the user can write but
// not read (mode 0300): every command that changes the store works.
TEST_F(HomeStoreOtherUserE2ETest, DirectoriesThatCanBeWrittenButNotRead) {
  RotateOnEveryGrant();
  for (const bool profileDir : {false, true}) {
    SCOPED_TRACE(profileDir ? "~/.zrk 0300" : "token directory 0300");
    SignInAsUser(UserJWT(60, "old"), "r-" + std::to_string(profileDir), "id-old");
    const fs::path dir = profileDir ? home.Zrk() : ProfileDir();
    fs::permissions(dir, fs::perms(0300));
    const std::vector<std::vector<std::string>> commands = {
        {"token"}, {"config", "set", "--oidc-client-id", "zrk-cli"}, {"profile", "use", "default"}, {"logout"},
        {"login"},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0]);
      if (args[0] == "login") queueSignIn(Fake(), TokenAnswer(UserJWT(3600, "login"), "r-login", "id-login"));
      Result r = ZrkAsUser(args);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    fs::permissions(dir, fs::perms(0700));
    EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-login");
    EXPECT_EQ(ReadText(home.Zrk() / "active_profile"), "default");
  }
}

// What a run under sudo leaves in the user's store. A cluster-token cache of
// root's never costs a sign-in the user approved; a token or profile
// directory of root's is named, with what to do, before the user is sent
// to the browser; lock files of root's are replaced.
TEST_F(HomeStoreOtherUserE2ETest, LeftoversOfSudo) {
  struct Case {
    const char* name;
    std::function<void()> leave;           // as root, after the sign-in
    std::function<std::string()> refusal;  // empty: the login works
  };
  const std::vector<Case> cases = {
      {"the cluster-token cache",
       [&] {
         testutil::WriteText(ProfileDir() / "clusters" / "c1-id" / "access.token", UserJWT(3600, "roots"));
         testkit::GiveTo(ProfileDir() / "clusters", 0, 0);
         fs::permissions(ProfileDir() / "clusters", fs::perms(0700));
       },
       nullptr},
      {"lock files",
       [&] {
         for (const fs::path& dir : {ProfileDir(), home.Zrk()}) {
           testutil::WriteText(dir / ".lock", "");
           testkit::GiveTo(dir / ".lock", 0, 0);
           fs::permissions(dir / ".lock", fs::perms(0600));
         }
       },
       nullptr},
      {"the token directory", [&] { madeByRoot(ProfileDir()); }, [&] { return ChownAdvice(ProfileDir()); }},
      {"the token cache", [&] { madeByRoot(home.TokenCache()); }, [&] { return ChownAdvice(home.TokenCache()); }},
      {"~/.zrk", [&] { madeByRoot(home.Zrk()); }, [&] { return ChownAdvice(home.Zrk()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInAsUser(UserJWT(60, "old"), "r-old", "id-old");
    c.leave();
    const std::size_t devices = Fake().RequestsTo(kDevicePath).size();
    const std::string fresh = UserJWT(3600, "fresh");
    if (!c.refusal) queueSignIn(Fake(), TokenAnswer(fresh, "r-new", "id-new"));
    Result r = ZrkAsUser({"login"});
    if (c.refusal) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, ::testing::StartsWith("Error: "));
      EXPECT_THAT(r.err, ::testing::EndsWith(c.refusal() + "\n"));
      EXPECT_EQ(Fake().RequestsTo(kDevicePath).size(), devices) << "the user was sent to the browser";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr("Successfully authenticated as ada@example.org\n"));
      EXPECT_EQ(ReadText(ProfileDir() / "access.token"), fresh);
      EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-new");
      Result set = ZrkAsUser({"config", "set", "--oidc-client-id", "zrk-cli"});
      EXPECT_EQ(set.status, 0) << set.err;
    }
    testkit::GiveTo(home.Zrk());
    fs::remove_all(home.TokenCache());
  }
}

}  // namespace
}  // namespace zrk::cmd
