/*
 * Exercises the token files of a profile, the cluster tokens kept beneath them and the refresh
 * that runs under the profile's lock, all in temporary home directories. The storage tests save,
 * load and clear sets, then look at the directory itself, so that names, modes and leftovers are
 * checked as well as return values. Cluster tokens hang on the stored sign-in: a save passes the
 * user's access token, which has to match the one on disk. The tests that need a grant store an
 * access token with 60 seconds left, call RefreshStoredTokens against a fake identity provider,
 * and compare the grants it received with what the files hold afterwards.
 */
#include "internal/cache/cache.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "internal/cache/refresh.hpp"
#include "internal/profile/files.hpp"
#include "testing/fake_server.hpp"
#include "testing/jwt.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cache {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using SysClock = std::chrono::system_clock;

using testkit::ModeOf;
using testkit::ReadExisting;
using testkit::TempHome;
using testkit::WriteText;

// An unsigned token that expires `in` from now.
std::string jwtExpiringIn(seconds in) { return testkit::UnsignedJWT({{"exp", testkit::UnixIn(in)}}); }

// The home starts without a .zrk directory, so this one save has to make each level down to the
// profile, and the modes of all three are checked.
TEST(TokenFiles, SaveWritesPrivateFiles) {
  TempHome h;
  TokenFiles t(h.Dir());
  EXPECT_EQ(t.TokenCacheDir(), h.TokenCache());
  ASSERT_TRUE(t.SaveTokens("dev", {"acc", "ref", "idt"}));
  for (const auto& d : {h.Path() / ".zrk", h.TokenCache(), h.TokenCache() / "dev"}) EXPECT_EQ(ModeOf(d), 0700u) << d;
  const std::pair<const char*, const char*> files[] = {
      {"access.token", "acc"}, {"refresh.token", "ref"}, {"id.token", "idt"}};
  for (const auto& [name, content] : files) {
    EXPECT_EQ(ReadExisting(h.TokenCache() / "dev" / name), content);
    EXPECT_EQ(ModeOf(h.TokenCache() / "dev" / name), 0600u) << name;
  }
  auto paths = t.tokenPaths("dev");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->Access, h.TokenCache() / "dev" / "access.token");
  EXPECT_EQ(paths->Refresh, h.TokenCache() / "dev" / "refresh.token");
  EXPECT_EQ(paths->ID, h.TokenCache() / "dev" / "id.token");
}

// The access token file alone decides whether the profile is signed in: without it the set is
// refused even when the other two exist, while a missing refresh or ID token just loads as an
// empty string.
TEST(TokenFiles, Load) {
  struct Case {
    const char* name;
    std::optional<std::string> access, refresh, id;  // nullopt: no file
    std::optional<auth::TokenSet> want;              // nullopt: not logged in, or `error`
    std::string error{};                             // "<file>" stands for that token file's path
  };
  // Only the end of a file's text is trimmed: " r\r\n" loads as " r", with its leading space. An
  // access token file that is empty still makes a set, unlike one that is absent.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"no access token", std::nullopt, "r", "i", std::nullopt},
      {"access only", "a", std::nullopt, std::nullopt, auth::TokenSet{"a", "", ""}},
      {"all three, trailing white space dropped", "a\n", " r\r\n", "i \t", auth::TokenSet{"a", " r", "i"}},
      {"empty access token", "", std::nullopt, "i", auth::TokenSet{"", "", "i"}},
      {"unreadable access token", "<dir>", "r", "i", std::nullopt, "read <access.token>: is a directory"},
      {"unreadable refresh token", "a", "<dir>", "i", std::nullopt, "read <refresh.token>: is a directory"},
      {"unreadable ID token", "a", "r", "<dir>", std::nullopt, "read <id.token>: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    fs::path dir = h.TokenCache() / "default";
    fs::create_directories(dir);
    // Must run after the profile directory is made. A directory in place of a file makes the read
    // fail for root too, which removing the read permission would not.
    auto put = [&](const char* name, const std::optional<std::string>& text) {
      if (!text) return;
      if (*text == "<dir>") {
        fs::create_directories(dir / name);  // a file that exists and cannot be read
      } else {
        WriteText(dir / name, *text);
      }
    };
    put("access.token", c.access);
    put("refresh.token", c.refresh);
    put("id.token", c.id);
    auto got = TokenFiles(h.Dir()).LoadTokens("default");
    if (!c.want) {
      ASSERT_FALSE(got);
      // The cases are built before the temporary home exists, so an expected error carries a
      // placeholder such as "<id.token>", swapped below for the real path of this case.
      std::string want = c.error.empty() ? "not logged in, run 'zrk login' first" : c.error;
      for (const char* name : {"access.token", "refresh.token", "id.token"}) {
        std::string key = std::string("<") + name + ">";
        if (auto at = want.find(key); at != std::string::npos) want.replace(at, key.size(), (dir / name).string());
      }
      EXPECT_EQ(got.error().Text(), want);
      // The NotLoggedIn payload marks a missing access token only. A file that exists but cannot
      // be read is an error without it, so a caller does not take a broken store for a sign-out.
      EXPECT_EQ(got.error().Has<NotLoggedIn>(), c.error.empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, *c.want);
  }
}

// Saving is a replacement, not a merge: a member that is empty in the new set removes the file of
// the old one.
TEST(TokenFiles, SaveReplacesTheWholeSet) {
  TempHome h;
  TokenFiles t(h.Dir());
  ASSERT_TRUE(t.SaveTokens("default", {"a1", "r1", "i1"}));
  // A new session without ID token must not pair with the old one.
  ASSERT_TRUE(t.SaveTokens("default", {"a2", "r2", ""}));
  auto got = t.LoadTokens("default");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (auth::TokenSet{"a2", "r2", ""}));
  EXPECT_FALSE(fs::exists(h.TokenCache() / "default" / "id.token"));

  // With all three empty, the refresh and ID token files go, but the access token file stays with
  // no content, so the profile still loads instead of counting as signed out.
  ASSERT_TRUE(t.SaveTokens("default", {"", "", ""}));
  got = t.LoadTokens("default");
  ASSERT_TRUE(got);  // the access-token file is written also when empty
  EXPECT_EQ(*got, (auth::TokenSet{"", "", ""}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(h.TokenCache() / "default")) left.push_back(e.path().filename().string());
  // The exact listing also proves that a finished save leaves neither a temporary nor a .lock file
  // behind.
  EXPECT_EQ(left, std::vector<std::string>{"access.token"});
}

// Clearing empties a profile but keeps its directory, whereas deleting removes the directory as
// well; neither may touch a neighbouring profile.
TEST(TokenFiles, ClearAndDelete) {
  TempHome h;
  TokenFiles t(h.Dir());
  ASSERT_TRUE(t.SaveTokens("p", {"a", "r", "i"}));
  ASSERT_TRUE(t.SaveTokens("other", {"a", "r", "i"}));
  ClusterDiskCache disk("p", h.Dir());
  // The last argument has to equal the access token stored for "p" above, or the cluster token
  // would be refused and there would be nothing under clusters for the clear to remove.
  ASSERT_TRUE(disk.SaveClusterToken(Context::Background(), "c1", {"t", "", "https://c1", {}}, "a"));
  // Left by a write that was killed before its rename.
  WriteText(h.TokenCache() / "p" / (std::string(file::kTempPrefix) + "refresh.token.Xy12Ab"), "r-half");

  // Has to take away the three token files, the whole clusters tree and the abandoned temporary,
  // which holds token text of its own.
  ASSERT_TRUE(t.ClearTokens("p"));
  EXPECT_TRUE(fs::is_directory(h.TokenCache() / "p"));
  // Only the profile's lock file stays.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(h.TokenCache() / "p")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".lock"});
  EXPECT_FALSE(t.LoadTokens("p"));
  EXPECT_TRUE(t.LoadTokens("other"));

  // A profile that was never signed in clears silently.
  EXPECT_TRUE(t.ClearTokens("never"));
  // Clearing must not create the directory as a side effect of locking it.
  EXPECT_FALSE(fs::exists(h.TokenCache() / "never"));

  ASSERT_TRUE(t.DeleteProfile("p"));
  EXPECT_FALSE(fs::exists(h.TokenCache() / "p"));
  EXPECT_TRUE(t.DeleteProfile("p"));  // already gone
  EXPECT_TRUE(t.LoadTokens("other"));
}

// Pins the order of the writes: refresh token first, then access token, then ID token. In the
// first case the access token fails, so r2 is in place beside a1 and i1; in the second the ID
// token fails, so a2 and r2 are in place beside i1.
TEST(TokenFiles, EveryCrashPointLeavesARefreshableSet) {
  // A write cut short by the file-size limit stands for a kill at that
  // point: whatever is new, the refresh token is new with it, since the
  // server may have consumed the old one already.
  struct Case {
    const char* name;
    auth::TokenSet next;
    auth::TokenSet want;  // what the files hold after the failed save
  };
  // With its two-letter prefix an oversized token is 8194 bytes, over the 4096-byte limit set
  // below, while the short ones fit. The position of the big token therefore chooses the write
  // that fails.
  const std::string big(8192, 'x');
  const Case cases[] = {
      {"access token write fails", {"a2" + big, "r2", "i2"}, {"a1", "r2", "i1"}},
      {"ID token write fails", {"a2", "r2", "i2" + big}, {"a2", "r2", "i1"}},
  };
  struct sigaction ign {
  }, old{};
  // By default SIGXFSZ ends the process. Once it is ignored, the write that crosses the limit
  // fails with "file too large" and the save can report it.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ign, &old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    TokenFiles t(h.Dir());
    ASSERT_TRUE(t.SaveTokens("default", {"a1", "r1", "i1"}));
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only kept here and checked once the limit is restored, because the limit holds
    // for the whole process, including whatever file the test output goes to.
    auto st = t.SaveTokens("default", c.next);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(), ::testing::EndsWith(": file too large"));
    auto got = t.LoadTokens("default");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

// An empty home directory means paths relative to the current directory, for the token files and
// the cluster cache alike.
TEST(TokenFiles, NoHomeUsesCurrentDirectory) {
  TempHome h;
  fs::path before = fs::current_path();
  fs::current_path(h.Path());
  auto saved = TokenFiles("").SaveTokens("default", {"a", "", ""});
  auto cluster = ClusterDiskCache("default", "").SaveClusterToken(Context::Background(), "c1", {"t", "", "u", {}}, "a");
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // since an early return would leave later tests in a directory that TempHome is about to remove.
  fs::current_path(before);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(cluster);
  EXPECT_EQ(ReadExisting(h.TokenCache() / "default" / "access.token"), "a");
  EXPECT_EQ(ReadExisting(h.TokenCache() / "default" / "clusters" / "c1" / "access.token"), "t");
}

// A profile name becomes one directory name, so anything that is empty, climbs, has a separator or
// holds a NUL is refused by each operation before it reaches the disk.
TEST(TokenFiles, InvalidProfileNamesTouchNothing) {
  // The length is given for the last name because a plain literal would end at the NUL and become
  // the valid name "a".
  const std::string names[] = {"", ".", "..", "a/b", "../x", "/abs", std::string("a\0b", 3)};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    TempHome h;
    TokenFiles t(h.Dir());
    ClusterDiskCache disk(name, h.Dir());
    std::vector<Error> errs;
    if (auto r = t.LoadTokens(name); !r) errs.push_back(r.error());
    if (auto r = t.SaveTokens(name, {"a", "r", "i"}); !r) errs.push_back(r.error());
    if (auto r = t.ClearTokens(name); !r) errs.push_back(r.error());
    if (auto r = t.DeleteProfile(name); !r) errs.push_back(r.error());
    // No one is signed in here, yet the error expected is the one about the name: the name check
    // comes before the look at the stored sign-in.
    if (auto r = disk.SaveClusterToken(Context::Background(), "c1", {"t", "i", "u", {}}, "a"); !r)
      errs.push_back(r.error());
    if (auto r = disk.LoadClusterToken("c1"); !r) errs.push_back(r.error());
    // Four calls on the token files and two on the cluster cache; fewer than six errors means that
    // one of them accepted the name.
    ASSERT_EQ(errs.size(), 6u);
    for (const auto& e : errs) EXPECT_EQ(e.Text().rfind("invalid profile name \"", 0), 0u) << e.Text();
    EXPECT_FALSE(fs::exists(h.Path() / ".zrk"));
  }
  // The NUL is shown as \x00, so the message stays printable and is not cut short where it is used
  // as a C string.
  EXPECT_EQ(CheckProfileName(std::string("a\0b", 3)).error().Text(), R"(invalid profile name "a\x00b")");
  EXPECT_EQ(CheckProfileName("../x").error().Text(), R"(invalid profile name "../x")");

  // One component, however odd, is a name.
  for (const std::string ok : {"...", ".hidden", "a b", "line\n", "default"}) {
    // Only "." and ".." are special among names made of dots, and white space, even a line feed,
    // is allowed.
    EXPECT_TRUE(IsPathComponent(ok)) << ok;
  }
}

TEST(ClusterDiskCache, RoundTrip) {
  TempHome h;
  // A cluster token is accepted only beside a stored sign-in with the same access token, so this
  // save has to come first.
  ASSERT_TRUE(TokenFiles(h.Dir()).SaveTokens("dev", {"user-token", "", ""}));
  ClusterDiskCache disk("dev", h.Dir());
  const auto fixed = SysClock::time_point(seconds(1'700'000'000));
  // A fixed clock makes the expiry of a loaded token exact: 1,700,000,000 plus 300 seconds,
  // whatever the time of the run.
  disk.SetClock([&] { return fixed; });
  const std::string token = jwtExpiringIn(seconds(3600));
  // The expiry passed here, 2880 seconds ahead of the real clock, is chosen to differ from the one
  // a load gives, so that a stored expiry showing through would fail the comparison.
  ASSERT_TRUE(disk.SaveClusterToken(Context::Background(), "abc",
                                    {token, "idt", "https://api.c", SysClock::now() + seconds(2880)}, "user-token"));

  fs::path dir = h.TokenCache() / "dev" / "clusters" / "abc";
  auto cd = disk.clusterDir("abc");
  ASSERT_TRUE(cd);
  EXPECT_EQ(*cd, dir);
  for (const auto& d : {h.TokenCache() / "dev", h.TokenCache() / "dev" / "clusters", dir})
    EXPECT_EQ(ModeOf(d), 0700u) << d;
  // These three files are what a load works from; the expiry has none, which is why it must be set
  // anew.
  const std::pair<const char*, std::string> files[] = {
      {"access.token", token}, {"id.token", "idt"}, {"cluster.url", "https://api.c"}};
  for (const auto& [name, content] : files) {
    EXPECT_EQ(ReadExisting(dir / name), content);
    EXPECT_EQ(ModeOf(dir / name), 0600u) << name;
  }

  auto got = disk.LoadClusterToken("abc");
  ASSERT_TRUE(got) << got.error().Text();
  // The stored expiry is not kept: a loaded token is trusted for 300 seconds.
  EXPECT_EQ(*got, (client::ClusterTokenSet{token, "idt", "https://api.c", fixed + seconds(300)}));

  // A new set without ID token drops the old one.
  ASSERT_TRUE(disk.SaveClusterToken(Context::Background(), "abc", {token, "", "https://api.c", {}}, "user-token"));
  EXPECT_FALSE(fs::exists(dir / "id.token"));
  got = disk.LoadClusterToken("abc");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->IDToken, "");
}

// The files are written by hand and the profile has no access token, which shows that a load,
// unlike a save, does not ask for a sign-in.
TEST(ClusterDiskCache, LoadRefusesUnusableTokens) {
  struct Case {
    const char* name;
    std::optional<std::string> token, url;  // nullopt: no file
    std::string wantErr;                    // empty: loads
  };
  const std::string fresh = jwtExpiringIn(seconds(3600));
  // A token needs more than 300 seconds left: one with 200 is refused as expired although it is
  // still valid. "opaque" has no expiry to read and is treated the same way, so an unknown
  // lifetime never counts as a good one.
  const Case cases[] = {
      {"fresh", fresh, "https://u", ""},
      {"no cluster url", fresh, std::nullopt, "cached cluster token has no cluster url"},
      {"empty cluster url", fresh, "", "cached cluster token has no cluster url"},
      {"expires within 300 seconds", jwtExpiringIn(seconds(200)), "https://u", "cached cluster token is expired"},
      {"already expired", jwtExpiringIn(seconds(-60)), "https://u", "cached cluster token is expired"},
      {"not a JWT", "opaque", "https://u", "cached cluster token is expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    fs::path dir = h.TokenCache() / "p" / "clusters" / "c";
    fs::create_directories(dir);
    if (c.token) WriteText(dir / "access.token", *c.token);
    if (c.url) WriteText(dir / "cluster.url", *c.url);
    auto got = ClusterDiskCache("p", h.Dir()).LoadClusterToken("c");
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->ClusterURL, *c.url);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.wantErr);
  }

  // No token file: the read error itself.
  TempHome h;
  auto got = ClusterDiskCache("p", h.Dir()).LoadClusterToken("c");
  ASSERT_FALSE(got);
  // Never cached can be told from cached but unusable: a missing file keeps its not-exist error,
  // while the refusals above have texts of their own.
  EXPECT_TRUE(file::IsNotExist(got.error()));
  EXPECT_EQ(got.error().Text(), "open " + (h.TokenCache() / "p" / "clusters" / "c" / "access.token").string() +
                                    ": no such file or directory");
}

// The client ID becomes a directory name under clusters and follows the same rules as a profile
// name. It too is checked before the sign-in, as there is none here and the error still names the
// ID.
TEST(ClusterDiskCache, InvalidClientIDsTouchNothing) {
  const std::string ids[] = {"", ".", "..", "x/y", "../../etc", std::string("c\0d", 3)};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    TempHome h;
    ClusterDiskCache disk("p", h.Dir());
    auto saved = disk.SaveClusterToken(Context::Background(), id, {"t", "i", "u", {}}, "a");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text().rfind("invalid cluster client id \"", 0), 0u) << saved.error().Text();
    auto loaded = disk.LoadClusterToken(id);
    ASSERT_FALSE(loaded);
    // Saving and loading share one check, hence the same text.
    EXPECT_EQ(loaded.error().Text(), saved.error().Text());
    EXPECT_FALSE(fs::exists(h.Path() / ".zrk"));
  }
}

TEST(ClusterDiskCache, ServesTheTokenCache) {
  TempHome h;
  ASSERT_TRUE(TokenFiles(h.Dir()).SaveTokens("p", {"user-token", "", ""}));
  auto disk = NewClusterDiskCache("p", h.Dir());
  const std::string token = jwtExpiringIn(seconds(3600));
  ASSERT_TRUE(disk->SaveClusterToken(Context::Background(), "c1", {token, "", "https://api.c1", {}}, "user-token"));

  // Found on disk: no exchange with the broker is attempted.
  auto cache = client::NewClusterTokenCacheWithDisk(0.8, std::chrono::seconds(60), disk);
  config::Settings settings;
  // Names under .invalid are reserved and never resolve, so an exchange would fail; a token coming
  // back can only have been read from disk.
  settings.CorvaneURL = "https://app.unreachable.invalid";
  auto got = cache->GetToken(Context::Background(), "c1", "user-token", settings);
  ASSERT_TRUE(got) << got.error().Text();
  // Success and presence are separate: the call may succeed and still hold no token, so both are
  // checked before the value is read.
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Token, token);
  EXPECT_EQ((*got)->ClusterURL, "https://api.c1");
}

// A cluster token is kept only for the sign-in it was minted for: one
// minted while a logout, a new login or another invocation's refresh
// replaced the user's tokens is not written, so that it cannot serve the
// next sign-in.
TEST(ClusterDiskCache, SavesOnlyForTheSignInItWasMintedFor) {
  struct Case {
    const char* name;
    std::optional<auth::TokenSet> stored;  // nullopt: signed out
    const char* wantErr;                   // nullptr: written
  };
  const Case cases[] = {
      {"same sign-in", auth::TokenSet{"user-token", "r", "i"}, nullptr},
      {"signed out meanwhile", std::nullopt, "not logged in, run 'zrk login' first"},
      {"signed in again meanwhile", auth::TokenSet{"next-user-token", "r2", ""},
       "the sign-in the cluster token was minted for has ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    TokenFiles files(h.Dir());
    if (c.stored) {
      ASSERT_TRUE(files.SaveTokens("p", *c.stored));
    }
    ClusterDiskCache disk("p", h.Dir());
    // The last argument is the access token the cluster token was minted with. It is compared with
    // the stored one: "user-token" matches and is written, "next-user-token" does not, and with no
    // stored set the sign-in error is passed on.
    auto saved = disk.SaveClusterToken(Context::Background(), "c1", {"ct", "", "https://api.c1", {}}, "user-token");
    const fs::path token = h.TokenCache() / "p" / "clusters" / "c1" / "access.token";
    if (!c.wantErr) {
      ASSERT_TRUE(saved) << saved.error().Text();
      EXPECT_EQ(ReadExisting(token), "ct");
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), c.wantErr);
    // A refusal must come before the write, since a file left here would be found by a later load,
    // which does not compare sign-ins.
    EXPECT_FALSE(fs::exists(token));
  }
}

// A directory where a token file goes can take no token: found before the
// user is sent to sign in, not after the tokens were granted.
TEST(TokenFiles, ADirectoryInPlaceOfATokenFileIsFoundBeforeTheSignIn) {
  for (const char* name : {"access.token", "refresh.token", "id.token"}) {
    SCOPED_TRACE(name);
    TempHome h;
    TokenFiles t(h.Dir());
    const fs::path dir = h.TokenCache() / "p";
    // The extra level keeps the directory from being empty, so a plain remove cannot clear it out
    // of the way.
    ASSERT_TRUE(file::MakeDirs(dir / name / "inside"));
    // Each of the three places is probed, and the error names both the token directory and the
    // very file that is blocked.
    auto save = PrepareSignIn(Context::Background(), t, "p");
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().Text(), "not signing in: token directory " + dir.string() +
                                       " cannot take new tokens: write " + (dir / name).string() + ": is a directory");
  }
}

// ---- refresh under the profile's lock ---------------------------------------

constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";

// The refresh token a grant presented.
std::string presented(const testkit::RecordedRequest& r) {
  // Expects a form body with a refresh_token parameter; 14 is the length of "refresh_token=". In
  // "grant_type=refresh_token&refresh_token=r1&x=y" the first mention is followed by "&" and does
  // not match, so the result is "r1". Nothing is percent-decoded, so tokens used in these tests
  // should need no escaping.
  std::string token = r.body.substr(r.body.find("refresh_token=") + 14);
  // When the parameter is the last one, find gives npos and the rest of the body is taken.
  return token.substr(0, token.find('&'));
}

// Joins a fake identity provider to a temporary home. The tests use the profile "default" and
// judge a refresh by the grants that arrived and by the files left behind.
class RefreshStored : public testkit::FakeServerTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, because the URL below is built from the port of the fake server.
    FakeServerTest::SetUp();
    settings_ = config::NewSettings();
    settings_.CorvaneURL = "https://app.corvane.localhost:" + std::to_string(Fake().Port());
  }
  // What a write killed before its rename leaves.
  void leaveTemporary(const std::string& suffix, const std::string& content) {
    // Follows the naming of a real temporary: the prefix, the name of the target file, then a
    // random suffix.
    WriteText(h_.TokenCache() / "default" / (std::string(file::kTempPrefix) + "refresh.token." + suffix), content);
  }
  // The refresh tokens of the grants from the `from`th on.
  std::vector<std::string> presentedTokens(std::size_t from) const {
    std::vector<std::string> out;
    const auto grants = fake_->RequestsTo(kTokenPath);
    for (std::size_t i = from; i < grants.size(); ++i) out.push_back(presented(grants[i]));
    return out;
  }

  TempHome h_;
  // Built from h_, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  TokenFiles files_{h_.Dir()};
  config::Settings settings_;
};

// A run killed after its grant and before its new refresh token was renamed
// into place left that token in a temporary, beside a spent stored one.
TEST_F(RefreshStored, ARefreshTokenLeftByAKilledWriteIsUsedFirst) {
  struct Case {
    const char* name;
    int leftStatus;  // the provider's answer to the left token
    std::vector<std::string> presented;
    bool refreshed;
  };
  // A 400 says that the left token itself is refused, so the stored one is worth a try. A 503 says
  // nothing about the token, so no second grant follows and both tokens are kept for a later call.
  const Case cases[] = {
      {"accepted", 200, {"r-left"}, true},
      {"refused: the stored one is tried", 400, {"r-left", "r-stored"}, true},
      {"no usable answer: reported at once", 503, {"r-left"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts all requests so far and is then used as the index of this case's first grant, which
    // holds as long as this test sends the server nothing but grants.
    const std::size_t before = Fake().RequestCount();
    const std::string fresh = jwtExpiringIn(seconds(3600));
    Fake().SetResponder([&](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
      const std::string body = json::Value{{"access_token", fresh}, {"refresh_token", "r-new"}}.dump();
      if (presented(r) == "r-left" && c.leftStatus != 200) return testkit::Answer{c.leftStatus, {}, "{}"};
      return testkit::Answer{200, {}, body};
    });
    // Sixty seconds left is within the 300 that make a token due for refresh, so the call does not
    // return early.
    const auth::TokenSet stored{jwtExpiringIn(seconds(60)), "r-stored", "i1"};
    ASSERT_TRUE(files_.SaveTokens("default", stored));
    // Comes after the save, because storing a set clears temporaries of the refresh token. The
    // line feed at the end is expected to be trimmed from the token presented.
    leaveTemporary("AbC123", "r-left\n");

    auto got = RefreshStoredTokens(Context::Background(), files_, "default", stored, &settings_);
    EXPECT_EQ(presentedTokens(before), c.presented);
    if (c.refreshed) {
      ASSERT_TRUE(got) << got.error().Text();
      // The answer has no ID token, so the one already stored is carried over into the new set.
      const auth::TokenSet want{fresh, "r-new", "i1"};
      EXPECT_EQ(*got, want);
      EXPECT_EQ(files_.LoadTokens("default").value_or(auth::TokenSet{}), want);
      // The "?" stands in for a failed call: it makes the list non-empty, so an error cannot pass
      // as "nothing left".
      EXPECT_TRUE(files_.UnsavedRefreshTokens("default").value_or(std::vector<std::string>{"?"}).empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "token refresh failed with status 503: {}");
      // The stored set and the left token both have to survive, since neither is known to be
      // spent.
      EXPECT_EQ(files_.LoadTokens("default").value_or(auth::TokenSet{}), stored);
      EXPECT_EQ(files_.UnsavedRefreshTokens("default").value_or(std::vector<std::string>{}),
                std::vector<std::string>{"r-left"});
    }
    ASSERT_TRUE(files_.ClearTokens("default"));
  }
}

// A set stored without a refresh token leaves no temporary of an earlier
// one behind, and a temporary a live writer holds is not taken.
TEST_F(RefreshStored, OnlyStaleTemporariesOfTheSessionAreTaken) {
  ASSERT_TRUE(files_.SaveTokens("default", {"a1", "r1", ""}));
  leaveTemporary("AbC123", "r-left");
  ASSERT_TRUE(files_.SaveTokens("default", {"a2", "", ""}));
  EXPECT_TRUE(files_.UnsavedRefreshTokens("default").value_or(std::vector<std::string>{"?"}).empty());

  leaveTemporary("LiVe00", "r-being-written");
  const fs::path live = h_.TokenCache() / "default" / (std::string(file::kTempPrefix) + "refresh.token.LiVe00");
  // A writer's own lock on its temporary.
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An flock belongs to the open file description, not to the process, so this lock also conflicts
  // with other descriptors opened on the file by this same test.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_TRUE(files_.UnsavedRefreshTokens("default").value_or(std::vector<std::string>{"?"}).empty());
  ::close(held);
}

// An invocation queued at the lock behind a grant the provider does not
// answer ends with it, within one deadline of its own, without a grant of
// its own; nothing of it is kept, so the next call sends its grant at once.
TEST_F(RefreshStored, AnUnansweredGrantIsNotWaitedForTwice) {
  // Short enough for a quick test, and far below the 20 seconds the server takes to answer, so the
  // grant is bound to run out.
  auth::SetGrantDeadlineForTesting(std::chrono::milliseconds(400));
  const auth::TokenSet stored{jwtExpiringIn(seconds(60)), "r1", "i1"};
  ASSERT_TRUE(files_.SaveTokens("default", stored));
  Fake().On("POST", kTokenPath, {200, {}, R"({"access_token":"late"})", std::chrono::seconds(20)});

  // Filled in by the holder thread and read only after the join.
  std::optional<Expected<auth::TokenSet>> first;
  std::thread holder(
      [&] { first = RefreshStoredTokens(Context::Background(), files_, "default", stored, &settings_); });
  // Waits up to about a second for the first grant to reach the server. Once it has, the holder
  // owns the lock, and the call below is sure to queue behind it instead of racing it.
  for (int i = 0; i < 1000 && Fake().RequestsTo(kTokenPath).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  auto queued = RefreshStoredTokens(Context::Background(), files_, "default", stored, &settings_);
  const auto took = std::chrono::steady_clock::now() - start;
  // The join comes before any ASSERT that could return early, since destroying a thread that is
  // still joinable ends the process.
  holder.join();
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().Text(),
            "token refresh failed: refresh request failed: the identity provider did not answer within 0.4 seconds");
  ASSERT_FALSE(queued);
  EXPECT_THAT(queued.error().Text(),
              ::testing::StartsWith("token refresh failed: another invocation's token refresh "));
  EXPECT_TRUE(auth::IsProviderUnavailable(queued.error()));
  // One deadline of 400 ms with 200 ms to spare. Waiting for the holder and then for a grant of
  // its own could take up to 800 ms.
  EXPECT_LT(took, std::chrono::milliseconds(600));
  // One request for two calls: the queued one sent nothing, so the refresh token was presented
  // once.
  EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), 1u);
  EXPECT_EQ(files_.LoadTokens("default").value_or(auth::TokenSet{}), stored);

  const std::string fresh = jwtExpiringIn(seconds(3600));
  Fake().SetResponder([&](const testkit::RecordedRequest&) -> std::optional<testkit::Answer> {
    return testkit::Answer{200, {}, json::Value{{"access_token", fresh}, {"refresh_token", "r2"}}.dump()};
  });
  auto later = RefreshStoredTokens(Context::Background(), files_, "default", stored, &settings_);
  // The deadline set above outlives this test, so it is reset before the remaining checks, where
  // an early return would skip it.
  auth::SetGrantDeadlineForTesting(std::chrono::milliseconds(0));
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_EQ(later->RefreshToken, "r2");
  EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), 2u);
}

// Earlier versions noted an unanswered grant beside the tokens: whatever
// stands there now (such a note of this very token, written just now, a
// FIFO, a directory) never holds a grant back; a note file is removed once
// a refresh is stored.
TEST_F(RefreshStored, ANoteOfEarlierVersionsHoldsNothingBack) {
  const fs::path note = h_.TokenCache() / "default" / "refresh.unanswered";
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(SysClock::now().time_since_epoch()).count();
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The FIFO case guards against a hang: opening one for reading blocks until somebody opens it
  // for writing.
  const std::vector<Case> cases = {
      {"another refresh token", [&] { WriteText(note, std::to_string(nowMs) + " 0123456789abcdef\n"); }},
      {"from an hour ahead", [&] { WriteText(note, std::to_string(nowMs + 3600000) + " 08dc8307b57be76c\n"); }},
      {"nonsense", [&] { WriteText(note, "soon\n"); }},
      {"this token's, just now", [&] { WriteText(note, std::to_string(nowMs) + " 08dc8307b57be76c\n"); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0); }},
      {"a directory", [&] { fs::create_directories(note / "inside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auth::TokenSet stored{jwtExpiringIn(seconds(60)), "r1", "i1"};
    // Saving also makes the profile directory, which the note needs; the note is put there
    // afterwards, so it is in place when the refresh starts.
    ASSERT_TRUE(files_.SaveTokens("default", stored));
    fs::remove_all(note);
    c.make();
    // The server keeps its requests from case to case, so the grant is counted from here.
    const std::size_t before = Fake().RequestsTo(kTokenPath).size();
    Fake().On("POST", kTokenPath, {200, {}, json::Value{{"access_token", jwtExpiringIn(seconds(3600))}}.dump()});
    auto got = RefreshStoredTokens(Context::Background(), files_, "default", stored, &settings_);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), before + 1);
    // Files and the FIFO have to be gone after the refresh; a directory is left out of the check
    // because it may stay.
    if (!fs::is_directory(note)) {
      // symlink_status looks at the name itself, so even a dangling link would count as still
      // there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
    }
    fs::remove_all(note);
  }
}

// A sign-out by another invocation between the read of the files and the
// refresh or the write-back is not undone.
TEST_F(RefreshStored, ASignOutMeanwhileIsNotUndone) {
  // `loaded` is what this invocation read before the sign-out. The save and clear below play the
  // other invocation, leaving this one with a set that is no longer on disk.
  const auth::TokenSet loaded{jwtExpiringIn(seconds(60)), "r1", "i1"};
  const auth::TokenSet fresh{jwtExpiringIn(seconds(3600)), "r2", "i2"};
  const std::size_t before = Fake().RequestCount();
  ASSERT_TRUE(files_.SaveTokens("default", loaded));
  ASSERT_TRUE(files_.ClearTokens("default"));

  // The token is due for refresh, so the call takes the lock and reads the files again. Finding
  // none, it gives the sign-in error instead of using the refresh token it still has in memory.
  auto got = RefreshStoredTokens(Context::Background(), files_, "default", loaded, &settings_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Has<NotLoggedIn>()) << got.error().Text();
  // A write-back that is no longer wanted is not a failure: the call succeeds with false, and the
  // fresh set is not stored.
  auto saved = SaveTokensIfUnchanged(Context::Background(), files_, "default", loaded, fresh);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_FALSE(*saved);

  // The sign-out has to be noticed before a grant is sent, not just before its result is written.
  EXPECT_EQ(Fake().RequestCount(), before);
  EXPECT_FALSE(files_.LoadTokens("default"));
}

// The token check's records are written also where no grant is needed.
TEST_F(RefreshStored, TheTokenCheckLogsOnEveryPath) {
  struct Case {
    std::string access;
    const char* record;
  };
  // An empty access token is returned as it is, without a grant, even though a refresh token is at
  // hand; one with an hour left is far beyond the 300-second margin.
  const Case cases[] = {
      {"", "no access token available"},
      {jwtExpiringIn(seconds(3600)), "access token is still valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // A new capture for each case, so that the count of one covers this call alone.
    testkit::LogCapture logs;
    const auth::TokenSet t{c.access, "r1", ""};
    // Nothing was ever saved for this profile, so getting `t` back also shows that these paths do
    // not depend on the files.
    auto got = RefreshStoredTokens(Context::Background(), files_, "default", t, &settings_);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, t);
    EXPECT_EQ(logs.With(c.record).size(), 1u) << logs.All();
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::cache
