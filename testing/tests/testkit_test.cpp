// The harness's own helpers: unsigned tokens, temporary directories, log
// capture, text helpers and the fake's request filter.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/http/http.hpp"
#include "testing/fake_server.hpp"
#include "testing/jwt.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text.hpp"

namespace zrk::testkit {
namespace {

namespace fs = std::filesystem;

// Starts with one empty segment and opens another at each dot, so empty segments count: "a.b."
// gives "a", "b" and "".
std::vector<std::string> segments(const std::string& token) {
  std::vector<std::string> out(1);
  for (char c : token) {
    if (c == '.') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// Bad base64 fails the test and yields an empty string, so that the caller can carry on.
std::string decoded(const std::string& segment) {
  auto r = Base64URLDecode(segment);
  EXPECT_TRUE(r.has_value()) << segment;
  return r.value_or("");
}

TEST(JWT, SegmentsCarryTheTextsGiven) {
  auto parts = segments(RawJWT("{}", "[1,2]"));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(decoded(parts[0]), "{}");
  EXPECT_EQ(decoded(parts[1]), "[1,2]");
  EXPECT_EQ(decoded(segments(UnsignedJWT({{"a", 1}}))[0]), kJWTHeader);
}

TEST(JWT, UserTokenClaims) {
  // The clock is read on both sides of the call, since a second may pass in between: with before
  // 1000 and after 1001, exp may be 1600 or 1601.
  const auto before = UnixNow();
  auto parts =
      segments(UserJWT(std::chrono::seconds(600), "t-1", {.email = "e@x", .orgID = "o-9", .extra = {{"azp", "cli"}}}));
  const auto after = UnixNow();
  ASSERT_EQ(parts.size(), 3u);
  json::Value claims = Parsed(decoded(parts[1]));
  const auto exp = claims["exp"].get<std::int64_t>();
  EXPECT_GE(exp, before + 600);
  EXPECT_LE(exp, after + 600);
  // The expiry depends on the clock. Without it the claims can be compared whole, which also
  // catches one that should not be there.
  claims.erase("exp");
  EXPECT_EQ(
      claims,
      (json::Value{{"azp", "cli"}, {"email", "e@x"}, {"jti", "t-1"}, {"organization", {{"acme", {{"id", "o-9"}}}}}}));

  // The defaults: u@acme.test of o1, tag "a".
  json::Value plain = Parsed(decoded(segments(UserJWT(std::chrono::seconds(1)))[1]));
  EXPECT_EQ(plain["email"], "u@acme.test");
  EXPECT_EQ(plain["jti"], "a");
  EXPECT_EQ(plain["organization"], (json::Value{{"acme", {{"id", "o1"}}}}));
}

TEST(TempDir, PrivateAndRemovedWithAllInIt) {
  // Declared outside the block, so that the path is still known once home is destroyed.
  fs::path kept;
  {
    TempHome home;
    kept = home.Path();
    EXPECT_EQ(home.Dir(), kept.string());
    EXPECT_EQ(ModeOf(kept), 0700u);
    EXPECT_EQ(home.TokenCache(), kept / ".zrk" / "token_cache");
    WriteText(home.TokenCache() / "p" / "access.token", "tok");
    EXPECT_EQ(ReadText(home.TokenCache() / "p" / "access.token"), "tok");
    // ReadText gives the same empty string for a missing file as for an empty one; the checks
    // below show that ReadExisting tells them apart.
    EXPECT_EQ(ReadText(home.Zrk() / "none"), "");
    WriteText(home.Zrk() / "empty", "");
    EXPECT_EQ(ReadExisting(home.Zrk() / "empty"), "");
    EXPECT_EQ(ReadExisting(home.TokenCache() / "p" / "access.token"), "tok");
    // One path does not exist and the other is a directory; neither is a regular file.
    for (const fs::path& p : {home.Zrk() / "none", home.TokenCache()}) EXPECT_EQ(ReadExisting(p), "<unreadable>") << p;
    // Removing entries needs write permission on their directory, so for an ordinary user the
    // cleanup works only if the destructor restores it first.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_exec);  // not even writable
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(Squeeze, CollapsesWhitespace) {
  // The last case covers everything at once: blanks at both ends vanish, and mixed runs such as
  // "\r\n\tb" leave one blank before the b.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"a", "a"},
      {"  query {\n  a\r\n\tb }\n", "query { a b }"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Squeeze(in), want) << in;
}

TEST(LogCapture, TakesDebugRecordsAndGivesTheLevelBack) {
  // Warn would drop both records below, so they are seen only if the capture lowers the level, and
  // the check after the block shows that it puts Warn back.
  log::SetLevel(log::Level::Warn);
  {
    LogCapture logs;
    log::Debug("one");
    log::Info("two");
    ASSERT_EQ(logs.Records().size(), 2u);
    EXPECT_EQ(logs.With("two").size(), 1u);
    EXPECT_NE(logs.All().find("DEBUG one"), std::string::npos) << logs.All();
  }
  EXPECT_EQ(log::GetLevel(), log::Level::Warn);
  // The level outlives this test, so it is left at Info for those that follow.
  log::SetLevel(log::Level::Info);
}

class RequestsToTest : public FakeServerTest {};

TEST_F(RequestsToTest, OnlyThePathLeavingTheQueryOut) {
  // The requests go out one after another, so their recorded order is fixed: a[0] is the one with
  // the query and a[1] the one without.
  for (const char* p : {"/a?x=1", "/b", "/a"}) {
    auto r = http::DefaultClient()->Do(Context::Background(), {.method = "GET", .url = Fake().Url() + p});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  auto a = Fake().RequestsTo("/a");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].query, "x=1");
  EXPECT_EQ(a[1].query, "");
  EXPECT_EQ(Fake().RequestsTo("/b").size(), 1u);
  EXPECT_TRUE(Fake().RequestsTo("/c").empty());
  // The default client outlives this test, so its idle connections to this fake are dropped here.
  http::DefaultClient()->CloseIdleConnections();
}

}  // namespace
}  // namespace zrk::testkit
