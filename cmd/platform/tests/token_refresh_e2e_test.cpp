// Token refresh when several invocations of the built program share one
// profile, and when one is killed part-way through a refresh.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
#include "testing/preload.hpp"
#include "testing/read_only.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace signintest;
using testutil::kTokenPath;
using testutil::ReadText;
using testutil::Result;
using testutil::TokenAnswer;

// The device flow's answers: a device code, then `tokens` at the first poll.
void queueDeviceFlow(testkit::FakeServer& fake, const std::string& tokens) {
  fake.On("POST", "/realms/corvane/device",
          {200,
           {{"Content-Type", "application/json"}},
           json::Value{{"device_code", "dc-1"},
                       {"verification_uri_complete", "https://auth.corvane.localhost/device?user_code=AB"},
                       {"interval", 1}}
               .dump()});
  fake.On("POST", kTokenPath, {200, {{"Content-Type", "application/json"}}, tokens});
}

// Names in the directory that are temporaries of an atomic write.
std::vector<std::string> temporariesIn(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(".zrk-tmp.")) found.push_back(e.path().filename().string());
  return found;
}

// True when the program itself has `path` open (a directory: its lock
// file). Until the fork has become the program, it holds the descriptors of
// the test, the test's lock among them.
bool holdsOpen(pid_t pid, const fs::path& path) {
  std::error_code ec;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  if (fs::read_symlink(proc / "exe", ec) != fs::weakly_canonical(ZRK_BINARY, ec)) return false;
  const fs::path want = fs::weakly_canonical(fs::is_directory(path, ec) ? path / file::kLockName : path, ec);
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code linkEc;
    if (fs::read_symlink(fd.path(), linkEc) == want) return true;
  }
  return false;
}

// Starts the runs while the test holds the lock of `dir`, waits until every
// one of them has opened it (each waits for the lock), then lets them go: all
// of them reach the lock before any gets past it. A run seen once has reached
// it: one that finds it busy at its first try closes it for a moment before
// it opens it again to wait.
std::vector<std::unique_ptr<testutil::StartedZrk>> startAtTheLock(const std::string& home, const fs::path& dir,
                                                                  const std::vector<std::vector<std::string>>& args,
                                                                  const std::vector<std::string>& env) {
  std::vector<std::unique_ptr<testutil::StartedZrk>> runs;
  auto held = file::Lock::Acquire(dir, Context::Background());
  if (!held) {
    ADD_FAILURE() << held.error().Text();
    return runs;
  }
  for (const auto& a : args) runs.push_back(std::make_unique<testutil::StartedZrk>(home, a, env));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const auto& run : runs) {
    bool reached = false;
    while (!(reached = holdsOpen(run->Pid(), dir)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reached) << "run " << run->Pid() << " never reached the lock";
  }
  return runs;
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

// Side by side, every run finds the access token expiring and waits for the
// profile's lock; the first sends the grant, the others take what it stored.
// The provider takes each refresh token once: a second grant would meet the
// fake's default answer, a refusal.
TEST_F(TokenRefreshE2ETest, SideBySideInvocationsShareOneGrant) {
  SignIn(UserJWT(60, "old"), "r-1", "id-1");
  const std::string fresh = UserJWT(3600, "fresh");
  Fake().On("POST", kTokenPath,
            {200, {{"Content-Type", "application/json"}}, TokenAnswer(fresh, "r-2", IDJWT("id-2"))});

  // Both paths that refresh: the token command and the shared middleware.
  std::vector<std::vector<std::string>> args;
  for (int i = 0; i < 6; ++i)
    args.push_back(i % 2 == 0 ? std::vector<std::string>{"token"} : std::vector<std::string>{"whoami", "--json"});
  auto runs = startAtTheLock(home.Dir(), ProfileDir(), args, Env());

  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "run " << i << ": " << args[i][0]);
    Result r = runs[i]->Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    if (i % 2 == 0) {
      EXPECT_EQ(r.out, fresh + "\n");
    } else {
      EXPECT_THAT(r.out, HasSubstr(R"("logged_in": true)"));
    }
  }
  EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), 1u);
  ExpectWholeSet(fresh, "r-2", IDJWT("id-2"));
}

// The cluster-token cache on disk follows the same rule per cluster: one
// exchange with the broker between side-by-side invocations.
// With --verbose, a refused refresh shows the provider's OAuth error and
// nothing else of its answer, which may hold a token.
TEST_F(TokenRefreshE2ETest, VerboseRefusedRefreshShowsNoTokenOfTheAnswer) {
  SignIn(UserJWT(60, "old"), "r-1", "id-1");
  Fake().On("POST", kTokenPath,
            {400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant","refresh_token":"rt-secret"})"});
  Result r = Zrk({"token", "-v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(R"({"error":"invalid_grant"})"));
  EXPECT_EQ(r.err.find("rt-secret"), std::string::npos) << r.err;
}

TEST_F(TokenRefreshE2ETest, SideBySideInvocationsShareOneClusterExchange) {
  SignIn(UserJWT(3600), "r-1");
  const std::string clusterToken = UserJWT(3600, "cluster");
  constexpr int kRuns = 6;
  for (int i = 0; i < kRuns; ++i)
    Fake().On("POST", "/cluster/graphql", {200, {{"Content-Type", "application/json"}}, ClusterEdges("c1", "c1-id")});
  // A second exchange would meet the fake's default 404, a refusal.
  Fake().On("POST", "/cluster/clusters/c1-id/token",
            {200, {{"Content-Type", "application/json"}}, BrokerBody(clusterToken)});

  const fs::path dir = ProfileDir() / "clusters" / "c1-id";
  ASSERT_TRUE(file::MakeDirs(dir));
  auto runs = startAtTheLock(home.Dir(), dir,
                             std::vector<std::vector<std::string>>(kRuns, {"token", "--cluster", "c1"}), Env());

  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    Result r = runs[i]->Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, clusterToken + "\n");
  }
  EXPECT_EQ(Fake().RequestsTo("/cluster/clusters/c1-id/token").size(), 1u);
  EXPECT_EQ(ReadText(dir / "access.token"), clusterToken);
  EXPECT_EQ(testkit::ModeOf(dir / "access.token"), 0600u);
  EXPECT_THAT(temporariesIn(dir), ::testing::IsEmpty());
}

// A provider that takes each refresh token once and refuses a spent one. Its
// access tokens live `lifetime`; grants of other kinds (the device flow's)
// are left to the fake's queues.
class OneTimeRefreshTokens {
 public:
  struct Grant {
    std::string access, refresh;
  };

  explicit OneTimeRefreshTokens(std::chrono::seconds lifetime = std::chrono::seconds(3600)) : lifetime_(lifetime) {}

  testkit::FakeServer::Responder Responder() {
    return [this](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
      if (r.path != kTokenPath || r.body.find("grant_type=refresh_token") == std::string::npos) return std::nullopt;
      std::string presented = r.body.substr(r.body.find("refresh_token=") + 14);
      presented = presented.substr(0, presented.find('&'));
      std::lock_guard lk(m_);
      if (!spent_.insert(presented).second) {
        ++refused_;
        return testkit::Answer{400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant"})"};
      }
      const std::string n = std::to_string(grants_.size() + 1);
      grants_.push_back({UserJWT(lifetime_.count(), "g" + n), "r-g" + n});
      return testkit::Answer{200,
                             {{"Content-Type", "application/json"}},
                             TokenAnswer(grants_.back().access, grants_.back().refresh, IDJWT("id-g" + n))};
    };
  }
  std::vector<Grant> Grants() const {
    std::lock_guard lk(m_);
    return grants_;
  }
  int Refused() const {
    std::lock_guard lk(m_);
    return refused_;
  }

 private:
  const std::chrono::seconds lifetime_;
  mutable std::mutex m_;
  std::set<std::string> spent_;
  std::vector<Grant> grants_;
  int refused_ = 0;
};

// A run killed at each write of the refreshed set, after the provider
// answered: the next run goes on from what it left, without presenting a
// spent refresh token and without sending the user to sign in again. The
// worst point is the first: the new refresh token is whole in its
// temporary while the stored one is spent.
TEST_F(TokenRefreshE2ETest, KillDuringRefreshLeavesAUsableSet) {
  struct Case {
    const char* point;  // the temporary whose rename is the crash
    std::vector<std::string> killed;
  };
  const std::vector<Case> cases = {
      {".zrk-tmp.refresh.token.", {"token"}},
      {".zrk-tmp.refresh.token.", {"whoami", "--json"}},
      {".zrk-tmp.access.token.", {"token"}},
      {".zrk-tmp.id.token.", {"token"}},
  };
  OneTimeRefreshTokens provider;
  Fake().SetResponder(provider.Responder());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << c.killed[0] << " killed at the rename of " << c.point << "*");
    SignIn(UserJWT(60, "old"), "r-start-" + std::to_string(i), "id-old");
    const std::size_t grantsBefore = provider.Grants().size();

    testutil::StartedZrk killed(
        home.Dir(), c.killed,
        {"SSL_CERT_FILE=" + Fake().CaFile(), testkit::Preload(ZRK_KILL_AT_RENAME_LIB),
         std::string("ZRK_KILL_AT_RENAME=") + c.point, "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"});
    Result k = killed.Wait();
    ASSERT_EQ(k.status, -1) << "not killed: " << k.err;
    ASSERT_EQ(provider.Grants().size(), grantsBefore + 1);  // the provider answered the killed run

    Result r = Zrk({"token"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto grants = provider.Grants();
    EXPECT_EQ(r.out, grants.back().access + "\n");
    EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), grants.back().refresh);
    EXPECT_EQ(provider.Refused(), 0);
    for (const auto& name : temporariesIn(ProfileDir())) EXPECT_THAT(name, ::testing::StartsWith(".zrk-tmp.id.token."));

    Result out = Zrk({"logout"});
    EXPECT_EQ(out.status, 0) << out.err;
  }
}

// A token directory that cannot take a new set: the refresh is not sent, so
// the stored refresh token is not spent, and the session goes on once the
// directory is writable again. Run in a mount namespace (zrk_cmd_mountns_test).
class TokenRefreshReadOnlyOrFullDiskTest : public TokenRefreshE2ETest {};

TEST_F(TokenRefreshReadOnlyOrFullDiskTest, NoGrantIsSpentWhenTheSetCannotBeStored) {
  if (!testkit::InMountNs()) GTEST_SKIP() << "run through testing/mountns-run";
  struct Case {
    const char* name;
    fs::path dir;  // what is read-only or full
    bool full;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"token directory read-only", ProfileDir(), false, "read-only file system"},
      {".zrk read-only", home.Zrk(), false, "read-only file system"},
      {"HOME read-only", home.Path(), false, "read-only file system"},
      {"token directory full", ProfileDir(), true, "no space left on device"},
      {"HOME full", home.Path(), true, "no space left on device"},
  };
  const std::vector<std::vector<std::string>> commands = {{"token"}, {"cloud", "account", "list"}};
  for (const Case& c : cases) {
    for (const auto& args : commands) {
      SCOPED_TRACE(::testing::Message() << c.name << ": " << args[0]);
      const std::string old = UserJWT(60, "old");
      SignIn(old, "r-1", "id-1");
      const std::size_t grants = Fake().RequestsTo(kTokenPath).size();
      const fs::path& dir = c.dir;
      {
        std::optional<testkit::ReadOnlyMount> ro;
        std::optional<testkit::SmallTmpfs> full;
        if (c.full) {
          full.emplace(dir, 64 * 1024);
          ASSERT_TRUE(full->Ok()) << full->Why();
        } else {
          ro.emplace(dir);
          ASSERT_TRUE(ro->Ok()) << ro->Why();
        }
        Result r = Zrk(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::StartsWith("Error: not refreshing the access token: token directory " +
                                                 ProfileDir().string() + " cannot take new tokens: "));
        EXPECT_THAT(r.err, ::testing::EndsWith(std::string(c.reason) + "\n"));
        EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), grants);
      }
      // Writable again: the stored set is what it was, and it refreshes.
      EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-1");
      EXPECT_EQ(ReadText(ProfileDir() / "access.token"), old);
      const std::string fresh = UserJWT(3600, "fresh");
      Fake().On("POST", kTokenPath,
                {200, {{"Content-Type", "application/json"}}, TokenAnswer(fresh, "r-2", IDJWT("id-2"))});
      Result r = Zrk({"token"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, fresh + "\n");
      ExpectWholeSet(fresh, "r-2", IDJWT("id-2"));
    }
  }
}

// Login and logout change the token files only under the profile's lock, the
// one a refresh holds while it writes its set: while another invocation holds
// it they wait, and the files keep the set they had; once it is free the
// change is made whole.
TEST_F(TokenRefreshE2ETest, LoginAndLogoutChangeTheSetUnderTheLock) {
  const std::string old = UserJWT(3600, "old"), fresh = UserJWT(3600, "fresh");
  struct Case {
    const char* command;
    std::string storedAccess;  // expiring for the login, which would keep a usable one
    bool signsIn;
  };
  const std::vector<Case> cases = {
      {"logout", old, false},
      {"login", UserJWT(60, "old"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    SignIn(c.storedAccess, "r-old", "id-old");
    if (c.signsIn) queueDeviceFlow(Fake(), TokenAnswer(fresh, "r-2", IDJWT("id-2")));
    const fs::path lockDir = ProfileDir();
    std::optional<file::Lock> held;
    {
      auto lock = file::Lock::Acquire(lockDir, Context::Background());
      ASSERT_TRUE(lock) << lock.error().Text();
      held = std::move(*lock);
    }
    testutil::StartedZrk run(home.Dir(), {c.command}, Env());
    ASSERT_TRUE(testutil::Eventually([&] { return holdsOpen(run.Pid(), lockDir); }))
        << "the run never waited for the lock";
    // Nothing written yet, nothing removed.
    EXPECT_EQ(ReadText(ProfileDir() / "access.token"), c.storedAccess);
    EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-old");
    EXPECT_EQ(ReadText(ProfileDir() / "id.token"), "id-old");
    EXPECT_THAT(temporariesIn(ProfileDir()), ::testing::IsEmpty());

    held.reset();
    Result r = run.Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.signsIn) {
      EXPECT_THAT(r.out, HasSubstr("Successfully authenticated as ada@example.org\n"));
      ExpectWholeSet(fresh, "r-2", IDJWT("id-2"));
    } else {
      EXPECT_EQ(r.out, "Signed out user: ada@example.org\n");
      for (const char* name : {"access.token", "refresh.token", "id.token"})
        EXPECT_FALSE(fs::exists(ProfileDir() / name)) << name;
    }
  }
}

// The disk fills after the grant (the new access token is far larger than
// the room kept for it): the command still gets its tokens, and says that
// they were not saved.
TEST_F(TokenRefreshReadOnlyOrFullDiskTest, AWriteThatFailsAfterTheGrantIsReported) {
  if (!testkit::InMountNs()) GTEST_SKIP() << "run through testing/mountns-run";
  SignIn(UserJWT(60, "old"), "r-1", "id-1");
  // Still a token's length (under 64 KiB), and more than the disk takes.
  const std::string fresh = UserJWT(3600, std::string(40 * 1024, 'f'));
  Fake().On("POST", kTokenPath,
            {200, {{"Content-Type", "application/json"}}, TokenAnswer(fresh, "r-2", IDJWT("id-2"))});
  testkit::SmallTmpfs small(ProfileDir(), 48 * 1024, false);
  ASSERT_TRUE(small.Ok()) << small.Why();

  Result r = Zrk({"token"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fresh + "\n");
  EXPECT_EQ(r.err, "Warning: saving the refreshed tokens failed, so the session may need a new 'zrk login': write " +
                       (ProfileDir() / "access.token").string() + ": no space left on device\n");
  EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-2");  // written first, as always
  EXPECT_THAT(temporariesIn(ProfileDir()), ::testing::IsEmpty());
}

// With access tokens that live no longer than the 300-second margin, every
// command finds them expiring. A login must keep the session it was granted
// (no refresh of its own whose answer it drops), and each command's refresh
// is stored, so that a provider that takes each refresh token once goes on
// answering.
TEST_F(TokenRefreshE2ETest, ShortLivedTokensKeepTheSessionFromLoginOn) {
  for (const int lifetime : {250, 300}) {
    SCOPED_TRACE(::testing::Message() << lifetime << " s tokens");
    OneTimeRefreshTokens provider{std::chrono::seconds(lifetime)};
    Fake().SetResponder(provider.Responder());
    queueDeviceFlow(Fake(), TokenAnswer(UserJWT(lifetime, "login"), "r-login", IDJWT("id-login")));

    Result login = Zrk({"login"});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-login");
    EXPECT_TRUE(provider.Grants().empty()) << "the login refreshed its own tokens";

    for (const auto& args : std::vector<std::vector<std::string>>{{"token"}, {"whoami", "--json"}, {"token"}}) {
      SCOPED_TRACE(args[0]);
      Result r = Zrk(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (args[0] == "whoami") {
        EXPECT_THAT(r.out, HasSubstr(R"("logged_in": true)"));
      }
    }
    EXPECT_EQ(provider.Grants().size(), 3u);
    EXPECT_EQ(provider.Refused(), 0);
    EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), provider.Grants().back().refresh);

    ASSERT_EQ(Zrk({"logout"}).status, 0);
  }
}

// What stands where a lock file used to be (".lock": a directory, a dangling
// link, another user's file left by a run under sudo) stops neither a sign-in,
// nor a refresh, nor a cluster token, nor a change of the settings.
TEST_F(TokenRefreshE2ETest, LeftoversOfLockFilesBlockNothing) {
  struct Leftover {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Leftover> leftovers = {
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }},
      {"another user's file",
       [](const fs::path& p) {
         testutil::WriteText(p, "");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       }},
  };
  const std::string clusterToken = UserJWT(3600, "cluster");
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    SignIn(UserJWT(60, "old"), "r-1", "id-1");
    const fs::path clusterDir = ProfileDir() / "clusters" / "c1-id";
    ASSERT_TRUE(file::MakeDirs(clusterDir));
    for (const fs::path& dir : {ProfileDir(), home.Zrk(), clusterDir}) {
      fs::remove_all(dir / ".lock");
      leftover.make(dir / ".lock");
    }

    const std::string fresh = UserJWT(3600, "fresh");
    Fake().On("POST", kTokenPath,
              {200, {{"Content-Type", "application/json"}}, TokenAnswer(fresh, "r-2", IDJWT("id-2"))});
    Result refreshed = Zrk({"token"});
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_EQ(refreshed.out, fresh + "\n");
    ExpectWholeSet(fresh, "r-2", IDJWT("id-2"));

    Fake().On("POST", "/cluster/graphql", {200, {{"Content-Type", "application/json"}}, ClusterEdges("c1", "c1-id")});
    Fake().On("POST", "/cluster/clusters/c1-id/token",
              {200, {{"Content-Type", "application/json"}}, BrokerBody(clusterToken)});
    Result cluster = Zrk({"token", "--cluster", "c1"});
    ASSERT_EQ(cluster.status, 0) << cluster.err;
    EXPECT_EQ(ReadText(clusterDir / "access.token"), clusterToken);

    Result created = Zrk({"profile", "create", "other", "--corvane-url", "https://other.example"});
    ASSERT_EQ(created.status, 0) << created.err;

    ASSERT_EQ(Zrk({"logout"}).status, 0);
    const std::string again = UserJWT(3600, "again");
    queueDeviceFlow(Fake(), TokenAnswer(again, "r-3", IDJWT("id-3")));
    for (const fs::path& dir : {ProfileDir(), home.Zrk()}) {
      fs::remove_all(dir / ".lock");
      leftover.make(dir / ".lock");
    }
    Result login = Zrk({"login"});
    ASSERT_EQ(login.status, 0) << login.err;
    ExpectWholeSet(again, "r-3", IDJWT("id-3"));
    ASSERT_EQ(Zrk({"logout"}).status, 0);
    fs::remove_all(ProfileDir());
  }
}

// A file system that refuses locks (NFS without a lock manager) or cannot
// reserve room, seen through a preloaded shim: every command works as it
// would without the lock or the reservation, and an fallocate that is always
// interrupted does not make a refresh spin.
TEST_F(TokenRefreshE2ETest, FileSystemsWithoutLocksOrReservationsStillWork) {
  const std::vector<std::string> refusals = {
      "ZRK_REFUSE_FLOCK=ENOLCK",    "ZRK_REFUSE_FLOCK=EOPNOTSUPP", "ZRK_REFUSE_FALLOCATE=EINVAL",
      "ZRK_REFUSE_FALLOCATE=EPERM", "ZRK_REFUSE_FALLOCATE=EINTR",  "ZRK_REFUSE_FALLOCATE=EOPNOTSUPP",
  };
  for (const std::string& refusal : refusals) {
    SCOPED_TRACE(refusal);
    extraEnv = {testkit::Preload(ZRK_REFUSE_CALLS_LIB), refusal,
                "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
    // Bounded: a refresh that spins is a failure, not a hang.
    auto run = [&](const std::vector<std::string>& args) {
      testutil::StartedZrk started(home.Dir(), args, Env());
      if (!testutil::Eventually([&] { return !testutil::Running(started.Pid()); })) started.Kill();
      return started.Wait();
    };
    SignIn(UserJWT(60, "old"), "r-1", "id-1");
    const std::string fresh = UserJWT(3600, "fresh");
    Fake().On("POST", kTokenPath,
              {200, {{"Content-Type", "application/json"}}, TokenAnswer(fresh, "r-2", IDJWT("id-2"))});
    Result refreshed = run({"token"});
    ASSERT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_EQ(refreshed.out, fresh + "\n");
    ExpectWholeSet(fresh, "r-2", IDJWT("id-2"));

    Result set = run({"config", "set", "--oidc-client-id", "zrk-cli"});
    EXPECT_EQ(set.status, 0) << set.err;
    Result created = run({"profile", "create", "other", "--corvane-url", "https://other.example"});
    EXPECT_EQ(created.status, 0) << created.err;

    ASSERT_EQ(run({"logout"}).status, 0);
    const std::string again = UserJWT(3600, "again");
    queueDeviceFlow(Fake(), TokenAnswer(again, "r-3", IDJWT("id-3")));
    Result login = run({"login"});
    ASSERT_EQ(login.status, 0) << login.err;
    ExpectWholeSet(again, "r-3", IDJWT("id-3"));
    ASSERT_EQ(run({"logout"}).status, 0);
  }
}

// A cluster token minted while a logout runs is not kept: the next person to
// sign in on the profile gets a token of their own from the broker.
TEST_F(TokenRefreshE2ETest, AClusterTokenMintedDuringLogoutIsNotKept) {
  SignIn(UserJWT(3600, "first"), "r-1", "id-1");
  const fs::path clusterDir = ProfileDir() / "clusters" / "c1-id";
  for (int i = 0; i < 2; ++i)
    Fake().On("POST", "/cluster/graphql", {200, {{"Content-Type", "application/json"}}, ClusterEdges("c1", "c1-id")});
  testkit::Answer slow{200, {{"Content-Type", "application/json"}}, BrokerBody(UserJWT(3600, "first-cluster"))};
  slow.delay = std::chrono::milliseconds(1000);
  Fake().On("POST", "/cluster/clusters/c1-id/token", slow);

  testutil::StartedZrk minting(home.Dir(), {"token", "--cluster", "c1"}, Env());
  ASSERT_TRUE(testutil::Eventually([&] { return !Fake().RequestsTo("/cluster/clusters/c1-id/token").empty(); }));
  Result out = Zrk({"logout"});
  ASSERT_EQ(out.status, 0) << out.err;
  Result minted = minting.Wait();
  ASSERT_EQ(minted.status, 0) << minted.err;  // the command still had its token
  EXPECT_FALSE(fs::exists(clusterDir / "access.token"));
  EXPECT_FALSE(fs::exists(clusterDir / "cluster.url"));

  SignIn(UserJWT(3600, "second"), "r-2", "id-2");
  const std::string second = UserJWT(3600, "second-cluster");
  Fake().On("POST", "/cluster/clusters/c1-id/token", {200, {{"Content-Type", "application/json"}}, BrokerBody(second)});
  Result next = Zrk({"token", "--cluster", "c1"});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, second + "\n");
  EXPECT_EQ(Fake().RequestsTo("/cluster/clusters/c1-id/token").size(), 2u);
}

// A wait for a lock ends at the first signal: with that signal's exit status
// (1 for Ctrl-C), nothing changed, and an interrupted sign-in check is not
// reported as an ended session.
TEST_F(TokenRefreshE2ETest, LockWaitsEndAtTheFirstSignal) {
  struct Case {
    std::vector<std::string> args;
    bool tokenLock;  // else the profile store's
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"config", "set", "--oidc-client-id", "x"}, false, "Error: context canceled\n"},
      {{"profile", "use", "other"}, false, "Error: context canceled\n"},
      {{"profile", "create", "other"}, false, "Error: context canceled\n"},
      {{"profile", "delete", "other"}, false, "Error: context canceled\n"},
      {{"cloud", "account", "list"}, true, "Error: sign-in check interrupted: context canceled\n"},
      {{"whoami"}, true, "Error: sign-in check interrupted: context canceled\n"},
  };
  const std::string config = ReadText(home.Zrk() / "config.json");
  for (const auto& c : cases) {
    for (const auto& [sig, status] : std::vector<std::pair<int, int>>{{SIGTERM, 128 + SIGTERM}, {SIGINT, 1}}) {
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.args) << ", signal " << sig);
      SignIn(UserJWT(60, "old"), "r-1", "id-1");
      const fs::path dir = c.tokenLock ? ProfileDir() : home.Zrk();
      auto held = file::Lock::Acquire(dir, Context::Background());
      ASSERT_TRUE(held) << held.error().Text();
      testutil::StartedZrk run(home.Dir(), c.args, Env());
      ASSERT_TRUE(testutil::Eventually([&] { return holdsOpen(run.Pid(), dir); })) << "never waited for the lock";
      const auto sent = std::chrono::steady_clock::now();
      run.Signal(sig);
      ASSERT_TRUE(testutil::Eventually([&] { return !testutil::Running(run.Pid()); }));
      EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
      Result r = run.Wait();
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(ReadText(home.Zrk() / "config.json"), config);
      EXPECT_EQ(ReadText(ProfileDir() / "refresh.token"), "r-1");
      EXPECT_TRUE(Fake().RequestsTo(kTokenPath).empty());
    }
  }
}

}  // namespace
}  // namespace zrk::cmd
