// The token and profile stores where users' homes live: NFS, directories
// left by a run under sudo, directories the user can write but not read;
// and commands that wait for a store's lock.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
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

// True when the program (not the fork before it; the build's or its copy
// for the other user) has the lock file of `dir` open: it waits for the lock.
bool waitsForLockOf(pid_t pid, const fs::path& dir) {
  std::error_code ec;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  if (fs::read_symlink(proc / "exe", ec).filename() != fs::path(ZRK_BINARY).filename()) return false;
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
      return testkit::Answer{200,
                             {{"Content-Type", "application/json"}},
                             TokenAnswer(UserJWT(3600, "g" + n), "r-g" + n, IDJWT("id-g" + n))};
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

// NFS through the preloaded shim, as it answers: Linux's client locks no
// descriptor that is not open for writing (EBADF), and without a lock
// manager it refuses every flock (ENOLCK). Eight refreshes at once with an
// expired access token, round after round, still share one grant a round
// and keep every command signed in.
TEST_F(HomeStoreE2ETest, RefreshesShareOneGrantOnNfs) {
  RotateOnEveryGrant();
  constexpr int kRounds = 3, kRuns = 8;
  int failed = 0;
  std::vector<int> grantsPerRound;
  std::vector<std::size_t> sentPerRound;
  int round = 0;
  for (const char* refusal : {"ZRK_REFUSE_FLOCK=EBADF", "ZRK_REFUSE_FLOCK=ENOLCK"})
    for (int i = 0; i < kRounds; ++i, ++round) {
      SCOPED_TRACE(refusal);
      extraEnv = {testkit::Preload(ZRK_REFUSE_CALLS_LIB), refusal,
                  "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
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
  EXPECT_EQ(grantsPerRound, std::vector<int>(2 * kRounds, 1));
  EXPECT_EQ(sentPerRound, std::vector<std::size_t>(2 * kRounds, 1));
}

// One home on NFS, mounted with a lock manager on some hosts (flock served)
// and without on others (ENOLCK): sixteen refreshes of each kind at once
// share one grant, every command stays signed in, and nothing of the lock
// is left.
TEST_F(HomeStoreE2ETest, HostsWithAndWithoutALockManagerShareOneGrant) {
  RotateOnEveryGrant();
  constexpr int kRounds = 1, kEach = 16;
  int failed = 0;
  std::vector<int> grantsPerRound;
  for (int round = 0; round < kRounds; ++round) {
    SignIn(UserJWT(60, "old"), "r-start-" + std::to_string(round), "id-old");
    const int before = Grants();
    std::vector<std::unique_ptr<testutil::StartedZrk>> runs;
    for (int i = 0; i < 2 * kEach; ++i) {
      extraEnv = {testkit::Preload(ZRK_REFUSE_CALLS_LIB), i % 2 ? "ZRK_REFUSE_FLOCK=ENOLCK" : "ZRK_FAKE_NFS=1",
                  "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
      runs.push_back(std::make_unique<testutil::StartedZrk>(home.Dir(), std::vector<std::string>{"token"}, Env()));
    }
    for (auto& run : runs) {
      Result r = run->Wait();
      if (r.status != 0) {
        ++failed;
        ADD_FAILURE() << "round " << round << ": " << r.err;
      }
    }
    grantsPerRound.push_back(Grants() - before);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(ProfileDir()))
      if (e.path().filename().string().starts_with(".lock.")) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ::testing::IsEmpty());
  }
  extraEnv.clear();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(grantsPerRound, std::vector<int>(kRounds, 1));
}

// Without a lock manager (ENOLCK), a refresh killed between the temporary
// of its new refresh token and the rename: the next command goes on from
// that token, without a refused grant, and no temporary is left.
TEST_F(HomeStoreE2ETest, WithoutFlockAKilledRefreshIsRecoveredAndSwept) {
  RotateOnEveryGrant();
  constexpr int kTrials = 3;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    SignIn(UserJWT(60, "old"), "r-start-" + std::to_string(trial), "id-old");
    const std::string preload = testkit::Preload({ZRK_REFUSE_CALLS_LIB, ZRK_KILL_AT_RENAME_LIB});
    testutil::StartedZrk killed(
        home.Dir(), {"token"},
        {"SSL_CERT_FILE=" + Fake().CaFile(), preload, "ZRK_REFUSE_FLOCK=ENOLCK",
         "ZRK_KILL_AT_RENAME=.zrk-tmp.refresh.token.", "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"});
    ASSERT_EQ(killed.Wait().status, -1) << "not killed";
    const int grants = Grants();
    extraEnv = {testkit::Preload(ZRK_REFUSE_CALLS_LIB), "ZRK_REFUSE_FLOCK=ENOLCK",
                "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
    Result r = Zrk({"token"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Grants(), grants + 1);
    const std::string n = std::to_string(Grants());
    EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-g" + n);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(ProfileDir()))
      if (e.path().filename().string().starts_with(".zrk-tmp.refresh.token.") ||
          e.path().filename().string().starts_with(".lock.link"))
        left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ::testing::IsEmpty());
    extraEnv.clear();
  }
  EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), static_cast<std::size_t>(2 * kTrials));  // none refused
}

// A refresh or a sign-in that waits for another invocation more than a
// second says so on standard error, once, naming it: its host when another,
// and a holder of this machine in another PID namespace, whose number means
// nothing here, by that.
TEST_F(HomeStoreE2ETest, AWaitForAnotherInvocationIsShownOnce) {
  RotateOnEveryGrant();
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string boot = ReadText("/proc/sys/kernel/random/boot_id");
  boot = boot.substr(0, boot.find('\n'));
  struct Case {
    const char* name;
    std::string holder;  // written over the holder's own words; empty: kept
    std::string shown;
    std::vector<std::string> args = {"token"};
  };
  const std::vector<Case> cases = {
      {"this host", "", "process " + std::to_string(::getpid())},
      {"another host", "host host-b\nboot b\npidns pid:[1]\npid 4242\nstart 7\n", "process 4242 on host-b"},
      // a host line that would set the title and clear the screen is shown
      {"a host with escapes",
       "host evil\x1b]0;PWNED\a\x1b[2J\xe2\x80\xae\xff\nboot b\npidns pid:[1]\npid 4242\nstart 7\n",
       "process 4242 on evil\\x1b]0;PWNED\\a\\x1b[2J\\u202e\\xff"},
      {"another PID namespace", "host " + std::string(host) + "\nboot " + boot + "\npidns pid:[1]\npid 1\nstart 7\n",
       "a process in another PID namespace on " + std::string(host)},
      {"a sign-in", "", "process " + std::to_string(::getpid()), {"login"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(UserJWT(60, "old"), std::string("r-") + c.name, "id-old");
    if (c.args[0] == "login") queueSignIn(Fake(), TokenAnswer(UserJWT(3600, "login"), "r-login", IDJWT("id-login")));
    auto acquired = file::Lock::Acquire(ProfileDir(), Context::Background());
    ASSERT_TRUE(acquired) << acquired.error().Text();
    std::optional<file::Lock> held(std::move(*acquired));
    if (!c.holder.empty()) testutil::WriteText(ProfileDir() / ".lock", c.holder);
    testutil::StartedZrk run(home.Dir(), c.args, Env());
    ASSERT_TRUE(testutil::Eventually([&] { return waitsForLockOf(run.Pid(), ProfileDir()); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    held.reset();
    Result r = run.Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line =
        "Waiting for another invocation (" + c.shown + "), which is talking to the identity provider...\n";
    if (c.args[0] == "token") {
      EXPECT_EQ(r.err, line);
    } else {
      EXPECT_THAT(r.err, HasSubstr(line));
      EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
    }
  }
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

// A FIFO or a device where a file of the store goes is refused at once by
// every command that reads it: nothing waits for a writer that never comes.
TEST_F(HomeStoreE2ETest, WhatIsNoRegularFileInTheStoreIsNeverWaitedOn) {
  const fs::path tokens = home.TokenCache() / "default";
  for (const fs::path& path :
       {tokens / "access.token", tokens / "refresh.token", tokens / "id.token", home.Zrk() / "config.json"}) {
    SignIn(UserJWT(3600, "u"), "r-1", "id-1");
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{{"token"}, {"whoami"}, {"logout"}}) {
      SCOPED_TRACE(path.filename().string() + " " + args[0]);
      testutil::StartedZrk run(home.Dir(), args, Env());
      // Ended (not yet reaped) within a few seconds, however loaded the machine.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      siginfo_t info{};
      while (::waitid(P_PID, run.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (info.si_pid == 0) run.Kill();
      Result r = run.Wait();
      EXPECT_NE(info.si_pid, 0) << "still running after 5 s";
      if (args[0] == "token") {
        EXPECT_THAT(r.err, HasSubstr("not a regular file"));
      }
    }
    fs::remove(path);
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

// A logout killed at a random one of its changes to the store (a fixed
// seed): the whole session stays, or nothing that a command uses. The next
// command then either serves the session or says that nobody is signed in.
TEST_F(HomeStoreE2ETest, ALogoutKilledAnywhereLeavesAllOrNothing) {
  const std::string access = UserJWT(3600, "s");
  std::mt19937 random(7);
  std::uniform_int_distribution<int> change(1, 8);
  constexpr int kTrials = 60;
  int killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SignIn(access, "r-1", "id-1");
    testutil::WriteText(ProfileDir() / "clusters" / "c1-id" / "access.token", UserJWT(3600, "cluster"));
    testutil::WriteText(ProfileDir() / "clusters" / "c1-id" / "cluster.url", "https://c1.example");
    const int at = change(random);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", killed at change " << at);
    testutil::StartedZrk run(
        home.Dir(), {"logout"},
        {"SSL_CERT_FILE=" + Fake().CaFile(), testkit::Preload(ZRK_KILL_AT_RENAME_LIB),
         "ZRK_KILL_AT_CHANGE=" + std::to_string(at), "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"});
    if (run.Wait().status == -1) ++killed;
    const bool whole = ReadText(ProfileDir() / "access.token") == access &&
                       ReadText(ProfileDir() / "refresh.token") == "r-1" &&
                       ReadText(ProfileDir() / "id.token") == "id-1";
    EXPECT_TRUE(whole || !fs::exists(ProfileDir() / "access.token"));
    Result next = Zrk({"token"});
    if (whole) {
      EXPECT_EQ(next.out, access + "\n");
    } else {
      EXPECT_EQ(next.status, 1);
      EXPECT_THAT(next.err, HasSubstr("not logged in"));
    }
    fs::remove_all(ProfileDir());
  }
  EXPECT_GT(killed, kTrials / 2);  // the changes of a logout were reached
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
  std::string ChownAdvice(const fs::path& p) const { return ChownAdvice(p, p); }
  // The hint for `p`, mended with its folder `mend`.
  std::string ChownAdvice(const fs::path& p, const fs::path& mend) const {
    return p.string() + " is owned by root (uid 0); run 'sudo chown -R 65534:65534 " + mend.string() + "'";
  }
  // What in the store is not the user's.
  std::vector<std::string> NotTheUsers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home.Zrk())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid != testkit::kOtherUid) out.push_back(e.path().string());
    }
    return out;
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
      if (args[0] == "login") queueSignIn(Fake(), TokenAnswer(UserJWT(3600, "login"), "r-login", IDJWT("id-login")));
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
      {"a lock file and the removers' guard",
       [&] {
         for (const char* name : {".lock", ".lock.replace"}) {
           testutil::WriteText(ProfileDir() / name, "");
           testkit::GiveTo(ProfileDir() / name, 0, 0);
           fs::permissions(ProfileDir() / name, fs::perms(0600));
         }
       },
       nullptr},
      {"a lock folder with a file in it",
       [&] {
         fs::remove(ProfileDir() / ".lock");
         testutil::WriteText(ProfileDir() / ".lock" / "inside", "");
         madeByRoot(ProfileDir() / ".lock");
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
    if (!c.refusal) queueSignIn(Fake(), TokenAnswer(fresh, "r-new", IDJWT("id-new")));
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

// A run under sudo (as root) in the user's home that refreshes the session,
// also from a refresh token root's killed run left in a temporary: what it
// writes, and what root left there before, is the user's, and the user's
// next commands just work.
TEST_F(HomeStoreOtherUserE2ETest, AfterSudoTheUsersNextCommandsJustWork) {
  RotateOnEveryGrant();
  struct Case {
    const char* name;
    std::function<void()> leave;  // as root, before the run under sudo
  };
  const std::vector<Case> cases = {
      {"a refresh", [] {}},
      {"root's leftovers of an earlier run",
       [&] {
         testutil::WriteText(ProfileDir() / ".zrk-tmp.refresh.token.abc123", "r-unsaved");
         testutil::WriteText(ProfileDir() / ".lock.replace", "");
         testutil::WriteText(ProfileDir() / "clusters" / "c1-id" / "access.token", UserJWT(3600, "roots"));
         for (const char* name : {".zrk-tmp.refresh.token.abc123", ".lock.replace", "clusters", "id.token"}) {
           testkit::GiveTo(ProfileDir() / name, 0, 0);
           fs::permissions(ProfileDir() / name, fs::perms(fs::is_directory(ProfileDir() / name) ? 0700 : 0600));
         }
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    SignInAsUser(UserJWT(60, "old"), "r-old-" + std::to_string(i), "id-old");
    cases[i].leave();
    Result sudo = Zrk({"token"});
    ASSERT_EQ(sudo.status, 0) << sudo.err;
    EXPECT_THAT(NotTheUsers(), ::testing::IsEmpty());
    for (const auto& args : std::vector<std::vector<std::string>>{{"token"}, {"whoami", "--json"}, {"logout"}}) {
      Result r = ZrkAsUser(args);
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
      if (args[0] == "token") {
        EXPECT_EQ(r.out, sudo.out);
      }
    }
    EXPECT_FALSE(fs::exists(ProfileDir() / "refresh.token"));
  }
  EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), 2u);  // one grant a case, none refused
}

// Root's files where no user may enter: what a run as root in the user's
// home must never give them, change, print nor send. A tree eight folders
// deep, and a store of root's own with its access token.
class RootsFiles {
 public:
  RootsFiles() {
    fs::permissions(dir_.Path(), fs::perms(0700));
    fs::path at = Tree();
    for (int depth = 0; depth < 8; ++depth, at /= "sub") testutil::WriteText(at / "secret", Secret(depth));
    testutil::WriteProfile(Store(), "https://roots.example");
    testutil::WriteText(Store() / ".zrk" / "token_cache" / "default" / "access.token", Token());
    for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) before_[e.path()] = ReadText(e.path());
    }
  }
  fs::path Tree() const { return dir_.Path() / "tree"; }
  fs::path Store() const { return dir_.Path() / "store"; }  // a home of root's
  fs::path TokenFile() const { return Store() / ".zrk" / "token_cache" / "default" / "access.token"; }
  static std::string Secret(int depth) { return "root-secret-" + std::to_string(depth); }
  static const std::string& Token() {
    static const std::string token = UserJWT(3600, "roots-own");
    return token;
  }
  // What of root's is no longer root's, or no longer holds what it did.
  std::vector<std::string> Changed() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || st.st_uid != 0) out.push_back(e.path().string() + ": given away");
    }
    for (const auto& [path, text] : before_)
      if (ReadText(path) != text) out.push_back(path.string() + ": changed");
    return out;
  }
  // True when `text` holds anything of root's.
  static bool Leaks(const std::string& text) {
    return text.find("root-secret") != std::string::npos || text.find(Token()) != std::string::npos;
  }

 private:
  testkit::TempDir dir_{"zrk-roots"};
  std::map<fs::path, std::string> before_;
};

// Run as root with the user's home (as 'sudo -E zrk' runs), nothing the
// user planted there gives them root's files, changes one, or makes root
// print or send one: a link at the token directory, at ~/.zrk, at a token
// file, and hard links to root's files (made by root, standing for a host
// whose fs.protected_hardlinks lets users make them).
TEST_F(HomeStoreOtherUserE2ETest, WhatTheUserPlantsGivesThemNothingOfRoots) {
  RotateOnEveryGrant();
  struct Case {
    const char* name;
    std::function<void(const RootsFiles&)> plant;  // after the user's sign-in
    std::vector<std::string> args;
  };
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::remove_all(at);
    fs::create_symlink(target, at);
    testkit::GiveTo(at);
  };
  const std::vector<Case> cases = {
      {"the token directory, a link to a folder of root's",
       [&](const RootsFiles& roots) { link(roots.Tree(), ProfileDir()); },
       {"login"}},
      {"~/.zrk, a link to root's store",
       [&](const RootsFiles& roots) { link(roots.Store() / ".zrk", home.Zrk()); },
       {"token"}},
      {"access.token, a link to root's token",
       [&](const RootsFiles& roots) { link(roots.TokenFile(), ProfileDir() / "access.token"); },
       {"token"}},
      {"refresh.token, a link to a file of root's",
       [&](const RootsFiles& roots) { link(roots.Tree() / "secret", ProfileDir() / "refresh.token"); },
       {"token"}},
      {"access.token, a hard link to root's token",
       [&](const RootsFiles& roots) {
         fs::remove(ProfileDir() / "access.token");
         fs::create_hard_link(roots.TokenFile(), ProfileDir() / "access.token");
       },
       {"token"}},
      {"a temporary, a hard link to a file of root's",
       [&](const RootsFiles& roots) {
         fs::create_hard_link(roots.Tree() / "secret", ProfileDir() / ".zrk-tmp.refresh.token.abcdef");
       },
       {"token"}},
  };
  extraEnv = {"SUDO_UID=65534"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    RootsFiles roots;
    SignInAsUser(UserJWT(60, "old"), "r-old-" + std::to_string(i), "id-old");
    cases[i].plant(roots);
    const std::size_t sent = Fake().RequestsTo(kTokenPath).size();
    Result r = Zrk(cases[i].args);
    EXPECT_THAT(roots.Changed(), ::testing::IsEmpty());
    EXPECT_FALSE(RootsFiles::Leaks(r.out + r.err)) << r.out << r.err;
    const auto requests = Fake().RequestsTo(kTokenPath);
    for (std::size_t k = sent; k < requests.size(); ++k) EXPECT_FALSE(RootsFiles::Leaks(requests[k].body));
    if (r.status != 0) {
      EXPECT_THAT(r.err, ::testing::StartsWith("Error: "));
    }
    for (const fs::path& p : {home.Zrk(), ProfileDir()})
      if (fs::is_symlink(p)) fs::remove(p);
    if (!fs::exists(home.Zrk() / "config.json"))
      testutil::WriteProfile(home.Path(), Fake().Url("app.corvane.localhost"));
    fs::remove_all(home.TokenCache());
    testkit::GiveTo(home.Path());
  }
}

// Root's sign-in reaches no third user (uid 65533): not where that user
// owns ~/.zrk in the user's home, nor where root's own home lies in a
// folder of theirs, nor in a sticky home that anyone may write, where they
// made .zrk first. Each is refused before the browser, naming the folder
// and its owner (a home that a third user could replace, before anything is
// read there); in the user's own home the sign-in under sudo is theirs.
TEST_F(HomeStoreOtherUserE2ETest, RootsSignInReachesNoThirdUser) {
  constexpr uid_t kThird = 65533;
  testkit::TempDir place("zrk-third");
  struct Case {
    const char* name;
    std::function<fs::path()> makeHome;  // returns HOME
    std::vector<std::string> env;
    std::function<std::string()> refusal;            // empty: the sign-in is the user's
    std::string before = "Error: not signing in: ";  // what the refusal follows
  };
  const fs::path share = place.Path() / "share";
  const fs::path sticky = place.Path() / "sticky";
  const auto movedAway = [](const fs::path& zrk) {
    return "; zrk keeps no session in another user's folder: move it away ('mv " + zrk.string() + " " + zrk.string() +
           ".uid65533')";
  };
  const std::vector<Case> cases = {
      {"the user's own home, under sudo", [&] { return home.Path(); }, {"SUDO_UID=65534"}, nullptr},
      {"~/.zrk of a third user",
       [&] {
         fs::remove_all(home.TokenCache());
         testkit::GiveTo(home.Zrk(), kThird, kThird);
         // The settings the user's: only the folder is the third user's.
         testkit::GiveTo(home.Zrk() / "config.json");
         return home.Path();
       },
       {"SUDO_UID=65534"},
       [&] {
         return home.Zrk().string() + " is owned by uid 65533, not by nobody (uid 65534) or root" +
                movedAway(home.Zrk());
       }},
      {"root's home in a folder of a third user",
       [&] {
         testutil::WriteProfile(share / "root", Fake().Url("app.corvane.localhost"));
         testkit::GiveTo(share, kThird, kThird);
         testkit::GiveTo(share / "root", 0, 0);
         fs::permissions(share / "root", fs::perms(0700));
         return share / "root";
       },
       {},
       [&] { return share.string() + " is owned by uid 65533, not by root; set HOME to a folder of root's"; },
       // No HOME that another user could replace is used at all.
       "Error: loading settings for profile \"default\": reading config.json: HOME " + (share / "root").string() +
           " is not used when run as root: "},
      {"a sticky home where a third user made .zrk first",
       [&] {
         testutil::WriteProfile(sticky, Fake().Url("app.corvane.localhost"));
         testkit::GiveTo(sticky / ".zrk", kThird, kThird);
         testkit::GiveTo(sticky / ".zrk" / "config.json", 0, 0);
         fs::permissions(sticky, fs::perms(01777));
         return sticky;
       },
       {},
       // The lock refuses the third user's folder before the check of
       // who may write the token folder's.
       [&] { return (sticky / ".zrk").string() + " is owned by uid 65533, not by root" + movedAway(sticky / ".zrk"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = c.makeHome();
    const std::size_t devices = Fake().RequestsTo(kDevicePath).size();
    if (!c.refusal) queueSignIn(Fake(), TokenAnswer(UserJWT(3600, "roots"), "r-roots", IDJWT("id-roots")));
    std::vector<std::string> env = Env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    Result r = testutil::runZrk(at.string(), {"login"}, {.env = env});
    std::vector<std::string> tokens;
    for (const auto& e : fs::recursive_directory_iterator(at))
      if (e.path().filename() == "refresh.token") tokens.push_back(e.path().string());
    if (c.refusal) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, ::testing::StartsWith(c.before));
      EXPECT_THAT(r.err, ::testing::EndsWith(c.refusal() + "\n"));
      EXPECT_EQ(Fake().RequestsTo(kDevicePath).size(), devices) << "the user was sent to the browser";
      EXPECT_THAT(tokens, ::testing::IsEmpty());
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(NotTheUsers(), ::testing::IsEmpty());
      Result mine = ZrkAsUser({"token"});
      EXPECT_EQ(mine.status, 0) << mine.err;
    }
  }
}

// Root whose own HOME is a volume anyone may write, as a container's root
// often has, signs in there as a user with that HOME does: .zrk and what is
// below it decide, root's and written by no one else.
TEST_F(HomeStoreOtherUserE2ETest, RootSignsInWithAHomeOthersMayWrite) {
  testkit::TempDir place("zrk-volume");
  for (const unsigned mode : {0777u, 01777u}) {
    SCOPED_TRACE(fmt::format("{:o}", mode));
    const fs::path volume = place.Path() / fmt::format("v{:o}", mode);
    testutil::WriteProfile(volume, Fake().Url("app.corvane.localhost"));
    fs::permissions(volume, fs::perms(mode));
    queueSignIn(Fake(), TokenAnswer(UserJWT(3600, "roots"), "r-roots", IDJWT("id-roots")));
    Result r = testutil::runZrk(volume.string(), {"login"}, {.env = Env()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::ReadText(volume / ".zrk" / "token_cache" / "default" / "refresh.token"), "r-roots");
  }
}

// Session files of root's (an earlier build's run under sudo) that the user
// cannot read: every command says so with the one command that mends the
// folder, none says that nobody is signed in or removes them, and after
// that command the session goes on.
TEST_F(HomeStoreOtherUserE2ETest, RootsSessionFilesAreNamedNotRemoved) {
  const std::string access = UserJWT(3600, "s");
  SignInAsUser(access, "r-1", "id-1");
  for (const char* name : {"access.token", "refresh.token", "id.token"}) {
    testkit::GiveTo(ProfileDir() / name, 0, 0);
    fs::permissions(ProfileDir() / name, fs::perms(0600));
  }
  const std::string hint = ChownAdvice(ProfileDir() / "access.token", ProfileDir());
  for (const auto& args : std::vector<std::vector<std::string>>{{"whoami"}, {"logout"}, {"token"}}) {
    SCOPED_TRACE(args[0]);
    Result r = ZrkAsUser(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::EndsWith(": " + hint + "\n"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("remove")));
    EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-1");
  }
  testkit::GiveTo(ProfileDir());  // the command of the hint
  Result r = ZrkAsUser({"token"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, access + "\n");
}

// Behind a live holder of a store's lock, every command that changes the
// profiles or ends a session says, once its wait has lasted a second, whom
// it waits for, as a refresh does: run by the user, or by root in the
// user's home. Interrupted, the wait ends as any command does; released,
// the command goes on.
TEST_F(HomeStoreOtherUserE2ETest, EveryWaitForALockIsShown) {
  SignInAsUser(UserJWT(3600, "u"), "r-1", "id-1");
  const std::vector<std::vector<std::string>> commands = {
      {"config", "set", "--oidc-client-id", "x"},
      {"profile", "use", "default"},
      {"profile", "create", "other"},
      {"profile", "delete", "other"},
      {"logout"},
  };
  // The user's lock files, held by this process (root) as another command would.
  std::vector<file::Lock> held;
  for (const fs::path& dir : {home.Zrk(), ProfileDir()}) {
    testutil::WriteText(dir / file::kLockName, "");
    testkit::GiveTo(dir / file::kLockName);
    auto lock = file::Lock::Acquire(dir, Context::Background());
    ASSERT_TRUE(lock) << lock.error().Text();
    held.push_back(std::move(*lock));
  }
  struct Run {
    std::vector<std::string> args;
    bool asUser;
    std::unique_ptr<testutil::StartedZrk> zrk;
  };
  std::vector<Run> runs;
  for (const bool asUser : {true, false})
    for (const auto& args : commands)
      runs.push_back({args, asUser,
                      std::make_unique<testutil::StartedZrk>(home.Dir(), args, asUser ? UserEnv() : Env(),
                                                             testutil::ZrkBinary(), asUser)});
  const std::string line = "Waiting for another invocation (process " + std::to_string(::getpid()) +
                           "), which is changing the same files...\n";
  for (const Run& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args) + (run.asUser ? " as the user" : " as root"));
    const fs::path dir = run.args[0] == "logout" ? ProfileDir() : home.Zrk();
    ASSERT_TRUE(testutil::Eventually([&] { return waitsForLockOf(run.zrk->Pid(), dir); })) << run.zrk->ErrSoFar();
    ASSERT_TRUE(testutil::Eventually([&] { return run.zrk->ErrSoFar() == line; })) << run.zrk->ErrSoFar();
  }
  for (const Run& run : runs) {
    if (run.asUser) run.zrk->Signal(SIGINT);
  }
  for (const Run& run : runs) {
    if (run.asUser) {
      EXPECT_TRUE(testutil::Eventually([&] { return !testutil::Running(run.zrk->Pid()); }));
    }
  }
  held.clear();
  for (Run& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args) + (run.asUser ? " as the user" : " as root"));
    Result r = run.zrk->Wait();
    if (run.asUser) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, line + (run.args[0] == "logout" ? "Error: signing out: context canceled\n"
                                                       : "Error: context canceled\n"));
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, line);
    }
  }
  EXPECT_FALSE(fs::exists(ProfileDir() / "access.token"));  // root's logout
}

// A profile goes with its tokens, or not at all: a folder of root's among
// them, which the user cannot empty, keeps both and is named with the
// command that mends it; after that command the profile goes, and a new
// one of its name finds nobody signed in.
TEST_F(HomeStoreOtherUserE2ETest, AProfileIsDeletedWithItsTokensOrNotAtAll) {
  const fs::path tokens = home.TokenCache() / "q";
  const std::string access = UserJWT(3600, "q");
  for (const fs::path& roots : {tokens, tokens / "clusters" / "c1"}) {
    SCOPED_TRACE(roots.string());
    ASSERT_EQ(ZrkAsUser({"profile", "create", "q"}).status, 0);
    testutil::WriteText(tokens / "access.token", access);
    testutil::WriteText(tokens / "refresh.token", "r-q");
    testutil::WriteText(tokens / "clusters" / "c1" / "access.token", "c");
    testkit::GiveTo(home.Zrk());
    madeByRoot(roots);

    Result r = ZrkAsUser({"profile", "delete", "q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: remove " + roots.string() + ": permission denied: " + ChownAdvice(roots) + "\n");
    EXPECT_THAT(ZrkAsUser({"profile", "list"}).out, HasSubstr(" q "));
    EXPECT_EQ(ReadText(tokens / "refresh.token"), "r-q");
    EXPECT_EQ(ReadText(tokens / "access.token"), access);

    testkit::GiveTo(roots);  // the command of the hint
    r = ZrkAsUser({"profile", "delete", "q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(ZrkAsUser({"profile", "list"}).out, ::testing::Not(HasSubstr(" q ")));
    EXPECT_FALSE(fs::exists(tokens));
    ASSERT_EQ(ZrkAsUser({"profile", "create", "q"}).status, 0);
    EXPECT_THAT(ZrkAsUser({"--profile", "q", "token"}).err, HasSubstr("not logged in"));
    ASSERT_EQ(ZrkAsUser({"profile", "delete", "q"}).status, 0);
  }
}

// Settings of a third user's in the user's own 0700 .zrk are not used:
// every command that loads them says whose the file is and what mends it,
// and after that the user's own settings are kept.
TEST_F(HomeStoreOtherUserE2ETest, SettingsAnotherUserOwnsAreNotUsed) {
  const fs::path config = home.Zrk() / "config.json";
  testutil::WriteProfile(home.Path(), "https://theirs.example");
  testkit::GiveTo(config, 65533, 65533);
  fs::permissions(config, fs::perms(0644));
  fs::permissions(home.Zrk(), fs::perms(0700));
  const std::vector<std::vector<std::string>> commands = {
      {"config", "get"}, {"profile", "list"}, {"config", "set", "--oidc-client-id", "zrk-cli"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Result r = ZrkAsUser(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: "));
    EXPECT_THAT(r.err, ::testing::EndsWith(config.string() +
                                           " is owned by uid 65533, not by nobody (uid 65534); zrk reads no file of "
                                           "another user's in its store: remove it ('rm " +
                                           config.string() + "')\n"));
  }
  struct stat st {};
  ASSERT_EQ(::lstat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65533u) << "replaced";
  fs::remove(config);  // the command of the refusal
  Result set = ZrkAsUser({"config", "set", "--corvane-url", "https://mine.example"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_THAT(ZrkAsUser({"config", "get"}).out, HasSubstr("https://mine.example"));
}

// A HOME of 20,000 "/." parts (40,020 characters) is walked one name at a
// time: a command run as the user ends within seconds, with its settings
// stored, where each step costing the path's length took minutes and
// gigabytes.
TEST_F(HomeStoreOtherUserE2ETest, AVeryLongHomeIsWalkedOnce) {
  std::string longHome = home.Path().string();
  for (int i = 0; i < 20000; ++i) longHome += "/.";
  testutil::StartedZrk run(longHome, {"config", "set", "--corvane-url", "https://long.example"}, UserEnv(),
                           testutil::ZrkBinary(), /*otherUser=*/true);
  const bool ended = testutil::Eventually([&] { return !testutil::Running(run.Pid()); });
  if (!ended) run.Kill();
  Result r = run.Wait();
  ASSERT_TRUE(ended) << "still running after 30 s";
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_THAT(ZrkAsUser({"config", "get"}).out, HasSubstr("https://long.example"));
}

}  // namespace
}  // namespace zrk::cmd
