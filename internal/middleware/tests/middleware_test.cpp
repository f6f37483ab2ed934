// The middleware against a loopback identity provider and team service,
// with the profile files under a home directory of the test's own.

#include "internal/middleware/middleware.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/json/value.hpp"
#include "internal/cache/cache.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/profile/profile.hpp"
#include "testing/fake_server.hpp"
#include "testing/jwt.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::middleware {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The profile directory lives under HOME, which the program reads once: the
// whole binary gets one home, emptied before each test.
const std::string& testHome() { return testkit::ProcessHome(); }
// Binding this at namespace scope runs testHome() during static initialization, before any test
// body can make the program read HOME. Nothing reads the reference itself, hence maybe_unused.
[[maybe_unused]] const std::string& kHomeAtStart = testHome();

// An unsigned access token of the organisation acme expiring `in` from now.
std::string accessToken(std::chrono::seconds in, const std::string& tag = "a") { return testkit::UserJWT(in, tag); }

// Tells whether a token file was replaced: a file renamed into place carries another inode, while
// an untouched one keeps its own. A path that cannot be read gives 0.
ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";
constexpr const char* kTeamsPath = "/teams/graphql";
constexpr const char* kTeamID = "0f8fad5b-d9cb-469f-a165-70867728950e";

class Middleware : public testkit::FakeServerTest {
 protected:
  // The order matters: the base class comes first because the settings need the fake server's
  // port, and the old profile directory goes before SaveSettings, which would otherwise lose what
  // it wrote. Each test starts with settings but no tokens, and with a new context holding neither
  // Persona nor SavedTokens.
  void SetUp() override {
    FakeServerTest::SetUp();
    fs::remove_all(fs::path(testHome()) / ".zrk");
    config::Settings s = config::NewSettings();
    // Token grants and team lookups both derive from this setting, so they reach the same fake
    // server and share its RequestCount().
    s.CorvaneURL = "https://app.corvane.localhost:" + std::to_string(Fake().Port());
    ASSERT_TRUE(profile::Store().SaveSettings("default", s));
    ctx_ = std::make_shared<clicontext::CliContext>();
    ctx_->Profile = "default";
    cmd_.SetCtx(Context::Background());
    clicontext::Store(cmd_, ctx_);
  }

  fs::path tokenDir() const { return fs::path(testHome()) / ".zrk" / "token_cache" / "default"; }
  // A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
  // on.
  void saveTokens(const auth::TokenSet& t) { ASSERT_TRUE(cache::TokenFiles().SaveTokens("default", t)); }
  // A failed load yields an empty set, so a comparison with the wanted tokens fails plainly
  // instead of dereferencing an error.
  auth::TokenSet storedTokens() const {
    auto t = cache::TokenFiles().LoadTokens("default");
    return t ? *t : auth::TokenSet{};
  }
  // The argument is the text of a JSON array of {"node": …} objects, spliced in unescaped; "[]"
  // gives {"data":{"teams":{"edges":[]}}}, a user without teams.
  void onTeams(const std::string& teamsJSON) {
    Fake().On("POST", kTeamsPath, {200, {}, R"({"data":{"teams":{"edges":)" + teamsJSON + "}}}"});
  }

  cli::Command cmd_{{.use = "x"}};
  clicontext::CliContextPtr ctx_;
};

TEST(ResolveTeam, NamesAreLookedUpAndIdsPassed) {
  struct Case {
    std::string name, team;
    Expected<std::optional<json::Value>> answer;
    std::string want;  // the id, or the error text
    bool wantErr;
    bool wantLookup;
  };
  // The answer has two layers: the outer Expected says the lookup itself worked, the inner
  // optional that a team was found. An empty optional therefore means "no such team", while Fail
  // means the lookup broke.
  auto record = [](json::Value v) { return Expected<std::optional<json::Value>>(std::optional(std::move(v))); };
  // "Almost a UUID" ends in 11 digits instead of 12, so it counts as a name and is looked up.
  // Where wantLookup is false the answer is only a filler, as resolveTeam returns the team before
  // calling the lookup.
  const std::vector<Case> cases = {
      {"empty", "", record({}), "", false, false},
      {"upper-case UUID, even of no team", "0F8FAD5B-D9CB-469F-A165-70867728950E", record({}),
       "0F8FAD5B-D9CB-469F-A165-70867728950E", false, false},
      {"name", "ML", record({{"id", "t-1"}, {"name", "ml"}}), "t-1", false, true},
      {"almost a UUID", "0f8fad5b-d9cb-469f-a165-70867728950", record({{"id", "t-2"}}), "t-2", false, true},
      {"no such team", "ml", std::optional<json::Value>(),
       "team \"ml\" not found: run 'zrk team list' to see your teams", true, true},
      {"empty id", "ml", record({{"id", ""}}), "team \"ml\" not found: run 'zrk team list' to see your teams", true,
       true},
      {"id not a string", "ml", record({{"id", 7}}), "team \"ml\" not found: run 'zrk team list' to see your teams",
       true, true},
      {"lookup fails", "ml", Fail("listing teams: boom"), "resolving team \"ml\": listing teams: boom", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool looked = false;
    auto got = resolveTeam(Context::Background(), c.team, [&](const Context&, const std::string& name) {
      looked = true;
      // The name is handed over as typed ("ML" stays "ML"); matching without regard to case is
      // left to the lookup.
      EXPECT_EQ(name, c.team);
      return c.answer;
    });
    EXPECT_EQ(looked, c.wantLookup);
    if (c.wantErr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The whole string must be a UUID with its hyphens. Surrounding white space, a missing hyphen, a
// non-hex digit or a very long text makes it a name, which would then cost a lookup.
TEST(ResolveTeam, TeamIDShape) {
  EXPECT_TRUE(isTeamID(kTeamID));
  EXPECT_FALSE(isTeamID(std::string(" ") + kTeamID));
  EXPECT_FALSE(isTeamID(std::string(kTeamID) + "\n"));
  EXPECT_FALSE(isTeamID("0f8fad5bd9cb469fa16570867728950e"));
  EXPECT_FALSE(isTeamID("0g8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(isTeamID(std::string(200000, 'a')));
}

TEST(MiddlewareContext, WithoutContext) {
  cli::Command bare{{.use = "x"}};
  EXPECT_EQ(AttachSettings(bare).error().Text(), "CLI context not initialized");
  EXPECT_EQ(AttachPersona(bare).error().Text(), "CLI context not initialized");
  EXPECT_EQ(RequireAuth(bare).error().Text(), "CLI context not initialized");
  SaveRefreshedTokens(bare);  // nothing to do, no crash
}

TEST_F(Middleware, GarbledSettingsStopBeforeTheTokens) {
  // The temporary stream is closed at the end of this statement, so the broken text is on disk
  // before RequireAuth reads it. The valid tokens saved next ensure that only the settings can be
  // the cause of the failure.
  std::ofstream(fs::path(testHome()) / ".zrk" / "config.json") << "{not json";
  saveTokens({accessToken(std::chrono::hours(1)), "r1", "i1"});
  auto st = RequireAuth(cmd_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(),
              ::testing::StartsWith("loading settings for profile \"default\": reading config.json: "));
  EXPECT_EQ(ctx_->Persona, nullptr);
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(Middleware, TokenFailures) {
  // SetUp stores no tokens, so LoadTokens reports NotLoggedIn, which AttachPersona turns into this
  // message.
  EXPECT_EQ(RequireAuth(cmd_).error().Text(), "not logged in: run 'zrk login' first");
  EXPECT_NE(ctx_->Settings, nullptr);  // the first step stays done

  // An empty access-token file passes the token step, is not refreshed and
  // fails in the identity step.
  saveTokens({"", "r1", ""});
  auto empty = RequireAuth(cmd_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(),
            "authentication expired: run 'zrk login' again: access token is empty, please log in again");
  // Callers tell an ended session from other faults by this payload, not by the wording.
  EXPECT_TRUE(empty.error().Has<NotSignedIn>());
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(Middleware, ValidTokenIsUsedAsStored) {
  const auth::TokenSet t{accessToken(std::chrono::hours(1)), "r1", "i1"};
  saveTokens(t);
  // Taken after saveTokens, which itself writes the file, so that a later difference could only
  // come from RequireAuth.
  const ino_t before = inodeOf(tokenDir() / "access.token");

  ASSERT_TRUE(RequireAuth(cmd_));
  ASSERT_NE(ctx_->Persona, nullptr);
  EXPECT_EQ(ctx_->Persona->Tokens, t);
  EXPECT_EQ(ctx_->Persona->Identity.Email, "u@acme.test");
  EXPECT_NE(ctx_->ClusterTokenCache, nullptr);
  EXPECT_EQ(ctx_->Team, "");
  EXPECT_EQ(inodeOf(tokenDir() / "access.token"), before);  // not rewritten
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// A token with 100 seconds left is already due for refresh, unlike the one-hour tokens of the
// other tests. With no team set, the single request counted is the grant.
TEST_F(Middleware, ExpiringTokenIsRefreshedOnceAndWrittenBack) {
  const std::string fresh = accessToken(std::chrono::hours(1), "fresh");
  const std::string id = testkit::UnsignedJWT(json::Value{{"sub", "i2"}});
  Fake().On("POST", kTokenPath,
            {200, {}, json::Value{{"access_token", fresh}, {"refresh_token", "r2"}, {"id_token", id}}.dump()});
  saveTokens({accessToken(std::chrono::seconds(100)), "r1", "i1"});

  ASSERT_TRUE(RequireAuth(cmd_));
  EXPECT_EQ(Fake().RequestCount(), 1u);
  const auth::TokenSet want{fresh, "r2", id};
  EXPECT_EQ(ctx_->Persona->Tokens, want);
  // SaveRefreshedTokens has not run here: the new set was stored by the refresh step within
  // AttachPersona.
  EXPECT_EQ(storedTokens(), want);
}

TEST_F(Middleware, TeamNameBecomesItsID) {
  saveTokens({accessToken(std::chrono::hours(1)), "r1", ""});
  // The wanted team comes second and differs in case from the --team value, so neither taking the
  // first entry nor an exact comparison would pass.
  onTeams(json::Value::array({{{"node", {{"id", "t-other"}, {"name", "infra"}}}},
                              {{"node", {{"id", kTeamID}, {"name", "ML-Research"}}}}})
              .dump());
  ctx_->Team = "ml-research";
  ASSERT_TRUE(RequireAuth(cmd_));
  EXPECT_EQ(ctx_->Team, kTeamID);
  ASSERT_EQ(Fake().RequestCount(), 1u);
  EXPECT_EQ(Fake().Requests()[0].path, kTeamsPath);

  // A second run (as a helper of the handler may do) keeps the id without a lookup.
  ASSERT_TRUE(RequireAuth(cmd_));
  // The first run replaced the name with a UUID, which resolveTeam passes through. An id of
  // another shape, such as "t-1", would be looked up again as a name.
  EXPECT_EQ(ctx_->Team, kTeamID);
  EXPECT_EQ(Fake().RequestCount(), 1u);

  ctx_->Team = "nosuch";
  onTeams("[]");
  EXPECT_EQ(RequireAuth(cmd_).error().Text(), "team \"nosuch\" not found: run 'zrk team list' to see your teams");
}

// A transport that refreshes during the command (here the team lookup,
// refused once with 401) rotates the refresh token; the new set reaches the
// token files at once, under the profile's lock, or the next invocation
// would present a spent refresh token.
TEST_F(Middleware, TokensRotatedByATransportAreSavedAtTheEnd) {
  // Good for an hour, so AttachPersona does not refresh it; the rotation comes from the 401 given
  // to the team lookup.
  const auth::TokenSet start{accessToken(std::chrono::hours(1), "start"), "r1", "i1"};
  saveTokens(start);
  const std::string rotated = accessToken(std::chrono::hours(1), "rotated");
  // Registered ahead of the team list below, as the test needs the refusal to be served first and
  // the list on the retry.
  Fake().On("POST", kTeamsPath, {401, {}, "expired"});
  // The grant's answer carries no id_token, so the wanted set keeps "i1" from the start while "r2"
  // replaces "r1".
  Fake().On("POST", kTokenPath, {200, {}, json::Value{{"access_token", rotated}, {"refresh_token", "r2"}}.dump()});
  onTeams(json::Value::array({{{"node", {{"id", "t-1"}, {"name", "ml"}}}}}).dump());
  ctx_->Team = "ml";

  ASSERT_TRUE(RequireAuth(cmd_));
  EXPECT_EQ(ctx_->Team, "t-1");
  const auth::TokenSet want{rotated, "r2", "i1"};
  // The lookup shares the Persona object with the context, which is why a rotation inside the
  // transport is visible here.
  ASSERT_EQ(ctx_->Persona->Tokens, want);
  EXPECT_EQ(storedTokens(), want);

  SaveRefreshedTokens(cmd_);
  EXPECT_EQ(storedTokens(), want);
  // SavedTokens still held the starting set until this call; flushTokens moves it forward only
  // after a successful save.
  EXPECT_EQ(ctx_->SavedTokens, want);

  // Nothing changed since: no further write.
  const ino_t before = inodeOf(tokenDir() / "access.token");
  // Persona and SavedTokens are now equal, so flushTokens returns before touching the files.
  SaveRefreshedTokens(cmd_);
  EXPECT_EQ(inodeOf(tokenDir() / "access.token"), before);
}

TEST_F(Middleware, RotatedTokensAreSavedBeforeAnotherRunReadsTheFiles) {
  saveTokens({accessToken(std::chrono::hours(1), "start"), "r1", "i1"});
  ASSERT_TRUE(RequireAuth(cmd_));
  const auth::TokenSet rotated{accessToken(std::chrono::hours(1), "rotated"), "r2", "i1"};
  ctx_->Persona->Tokens = rotated;  // as a transport's refresh leaves it

  // AttachPersona flushes before it loads. In the other order it would read "r1" back from disk
  // and replace the persona holding "r2".
  ASSERT_TRUE(RequireAuth(cmd_));
  EXPECT_EQ(ctx_->Persona->Tokens, rotated);
  EXPECT_EQ(storedTokens(), rotated);
}

// A set another invocation stored after this one read the files is newer
// than anything this one holds: it is never overwritten.
TEST_F(Middleware, TokensStoredByAnotherInvocationAreKept) {
  saveTokens({accessToken(std::chrono::hours(1), "start"), "r1", "i1"});
  ASSERT_TRUE(RequireAuth(cmd_));
  ctx_->Persona->Tokens = {accessToken(std::chrono::hours(1), "mine"), "r2", "i1"};
  const auth::TokenSet theirs{accessToken(std::chrono::hours(1), "theirs"), "r3", "i3"};
  // Written straight to the files, past the context, so SavedTokens still names the "r1" set. The
  // files no longer match it, and the conditional save leaves "r3" in place of storing "r2".
  saveTokens(theirs);

  SaveRefreshedTokens(cmd_);
  EXPECT_EQ(storedTokens(), theirs);
}

}  // namespace
}  // namespace zrk::middleware
