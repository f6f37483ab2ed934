// The refresh grant and the device sign-in against a loopback identity
// provider, through the real HTTPS transport.

#include "sdk/auth/auth.hpp"

#include "sdk/auth/tests/test_util.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "testing/fake_server.hpp"

#include <chrono>
#include <thread>

namespace zrk::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using namespace testutil;

// Both paths name the realm "corvane", the label after "app." in the settings' host. The fake
// server picks an answer by method and path, so these must match the paths the sign-in code
// derives from the settings.
constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";
constexpr const char* kDevicePath = "/realms/corvane/device";

// Each test scripts the provider's answers first, then calls the public functions with no client
// of its own, so that requests leave through the default HTTPS client and reach the fake server.
class AuthServer : public zrk::testkit::FakeServerTest {
 protected:
  // The settings name the host "app.corvane.localhost", while the grants go to
  // "auth.corvane.localhost" on the same port, as the URL logged in RefreshGrantRequest shows. The
  // port is read from the running server at each call.
  config::Settings Settings() const {
    return testSettings("https://app.corvane.localhost:" + std::to_string(fake_->Port()));
  }
  // Adds one answer without headers for the token endpoint. Two in a row are served in the order
  // they were added, which the sign-in with a pending poll relies on.
  void OnToken(int status, std::string body) { Fake().On("POST", kTokenPath, {status, {}, std::move(body)}); }
};

// A refresh merges the answer into the set passed in: only the access token is required, and a
// refresh or ID token that is absent or no string keeps its old value.
TEST_F(AuthServer, RefreshGrantAnswers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<TokenSet> want;  // nullopt: the error below
    // Matched against the whole error text as a regular expression, hence the escaped braces of
    // the JSON quoted in it.
    std::string errPattern;
  };
  // JSON null reads like an answer without members and so lacks the access token, while a list or
  // a page of HTML fails to parse. An empty access token is taken here, although a sign-in poll
  // reads the same answer as "no token yet".
  const std::vector<Case> cases = {
      {"all three replaced", 200, R"({"access_token":"a2","refresh_token":"r2","id_token":"h.c.s"})",
       TokenSet{"a2", "r2", "h.c.s"}, ""},
      {"refresh and ID tokens kept when absent", 200, R"({"access_token":"a2","expires_in":300})",
       TokenSet{"a2", "r1", "i1"}, ""},
      {"non-strings keep the old tokens; an empty access token is taken", 200,
       R"({"access_token":"","refresh_token":5,"id_token":null})", TokenSet{"", "r1", "i1"}, ""},
      {"status other than 200", 400, R"({"error":"invalid_grant"})", std::nullopt,
       R"(token refresh failed with status 400: \{"error":"invalid_grant"\})"},
      {"not JSON", 200, "<html>", std::nullopt, "parsing refresh response: .+"},
      {"not an object", 200, "[1]", std::nullopt, "parsing refresh response: .+"},
      {"no access token", 200, R"({"refresh_token":"r2"})", std::nullopt, "refresh response missing access_token"},
      {"access token not a string", 200, R"({"access_token":7})", std::nullopt,
       "refresh response missing access_token"},
      {"null", 200, "null", std::nullopt, "refresh response missing access_token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnToken(c.status, c.body);
    // Each case starts from a1, r1 and i1, so an r1 or i1 in the expected set means that the old
    // token was kept.
    auto got = RefreshAccessToken(Context::Background(), TokenSet{"a1", "r1", "i1"}, Settings());
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().Text(), MatchesRegex(c.errPattern));
    }
  }
}

// Nothing of an answer whose token breaks the rule of its kind is taken:
// the tokens passed in stay.
TEST_F(AuthServer, RefreshGrantHoldsEachTokenToTheRuleOfItsKind) {
  // The device sign-in runs the same table, so both grants are held to one set of rules. An empty
  // err marks an answer that must be accepted.
  for (const auto& c : tokenRuleCases()) {
    SCOPED_TRACE(c.name);
    OnToken(200, c.answer.dump());
    auto got = RefreshAccessToken(Context::Background(), TokenSet{"a1", "r1", "i1"}, Settings());
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      // The defaults r1 and i1 mirror the merge: a token missing from the answer is expected to
      // stay as it was passed in.
      EXPECT_EQ(*got, (TokenSet{c.answer["access_token"].get<std::string>(),
                                c.answer.value("refresh_token", std::string("r1")),
                                c.answer.value("id_token", std::string("i1"))}));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "refresh response: " + c.err);
    }
  }
}

// Pins the exact bytes of the form and what the log may hold, since a refresh token can contain
// characters that mean something in a form body.
TEST_F(AuthServer, RefreshGrantRequest) {
  std::string visible;
  // Collects the 94 visible ASCII characters. The loop ends with c at 127, which still fits a
  // signed char, so the condition does turn false.
  for (char c = '!'; c <= '~'; ++c) visible += c;
  // Each pair is a token and its form encoding: a space becomes a plus, letters, digits and "-",
  // ".", "_", "~" stay, and the rest become %XX. So "r 1&" goes out as "r+1%26".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"r 1&", "r+1%26"},
      {visible,
       "%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ"
       "%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~"},
  };
  // Lives across both rounds, so that the checks after the loop search the log lines of both
  // tokens.
  LogCapture logs;
  for (const auto& [token, encoded] : cases) {
    SCOPED_TRACE(token);
    // The server's count runs on from round to round, so the check below compares the growth: one
    // refresh sends one request and repeats nothing.
    const size_t before = Fake().RequestCount();
    OnToken(200, R"({"access_token":"a2"})");
    auto got = RefreshAccessToken(Context::Background(), TokenSet{"a1", token, ""}, Settings());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, (TokenSet{"a2", token, ""}));
    ASSERT_EQ(Fake().RequestCount(), before + 1);
    auto r = Fake().Requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kTokenPath);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    // The fields stand in byte order of their names, which makes the whole body comparable as one
    // text.
    EXPECT_EQ(r.body, "client_id=zrk-cli&grant_type=refresh_token&refresh_token=" + encoded);
  }

  const std::string url = "https://auth.corvane.localhost:" + std::to_string(Fake().Port()) + kTokenPath;
  EXPECT_THAT(logs.All(), HasSubstr("DEBUG requesting refreshed access token url=" + url + "\n"));
  EXPECT_THAT(logs.All(), HasSubstr("DEBUG successfully refreshed access token\n"));
  // The URL may be logged, the refresh token may not: neither token of the table may turn up as it
  // was passed in.
  EXPECT_THAT(logs.All(), ::testing::Not(HasSubstr("r 1&")));
  EXPECT_THAT(logs.All(), ::testing::Not(HasSubstr(visible)));
}

// Three failures at different stages, told apart by their texts: no refresh token to send, a URL
// that cannot be made into a request, and a connection that is not made.
TEST_F(AuthServer, RefreshGrantRequestErrors) {
  EXPECT_EQ(RefreshAccessToken(Context::Background(), TokenSet{"a", "", ""}, Settings()).error().Text(),
            "no refresh token available");

  // The control character makes the host invalid, so the refresh fails while the request is built
  // and before it is sent.
  auto bad = RefreshAccessToken(Context::Background(), TokenSet{"a", "r", ""}, testSettings("https://app.bad\x01host"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Text(), MatchesRegex("creating refresh request: .+"));

  // Port 1 stands for a provider that cannot be reached; the request is well formed and fails in
  // the transport.
  auto down = RefreshAccessToken(Context::Background(), TokenSet{"a", "r", ""},
                                 testSettings("https://app.corvane.localhost:1"));
  ASSERT_FALSE(down.has_value());
  EXPECT_THAT(down.error().Text(), MatchesRegex("refresh request failed: .+"));
  // Covers all three calls above: none of them reached the fake server.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// With 299 seconds left the token is inside the default buffer of 300, so the persona is built
// from the refreshed set and the identity is read from the new access token.
TEST_F(AuthServer, ExtractPersonaRefreshesExpiringToken) {
  FixedClock clock(kNow);
  // Expires 3600 seconds after the fixed clock's time. It has no preferred user name, so the
  // expected "jane" comes from the part of the e-mail before the at-sign.
  std::string fresh = jwt({{"exp", 1'700'003'600},
                           {"organization", {{"acme", {{"id", "o-1"}}}}},
                           {"email", "jane@acme.io"},
                           {"azp", "zrk-cli"}});
  OnToken(200, R"({"access_token":")" + fresh + R"(","refresh_token":"r2"})");
  auto settings = Settings();
  auto p = ExtractPersona(Context::Background(), TokenSet{tokenExpiringIn(299), "r1", "i1"}, &settings);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  // The answer brought no ID token, so i1 is carried over beside the two new tokens.
  EXPECT_EQ((*p)->Tokens, (TokenSet{fresh, "r2", "i1"}));
  EXPECT_EQ((*p)->Identity, (IdentityData{"zrk-cli", "jane@acme.io", "o-1", "acme", "jane"}));
}

// A 400, 401 or 403 means the session is over and the user must sign in again. Other failures,
// including a 200 that cannot be used, keep their cause in the message, since signing in again
// would not help.
TEST_F(AuthServer, FailedRefreshTellsRefusalFromOutage) {
  FixedClock clock(kNow);
  const std::string expired = "your authentication session has expired, please log in again";
  struct Case {
    int status;
    std::string body;
    std::string message;  // a pattern
  };
  // The long body has 1048576 bytes, of which kExcerptBytes are quoted and the rest counted. The
  // long JSON answer shrinks to its error member alone, so the access token beside it does not
  // reach the message.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant"})", expired},
      {401, "", expired},
      {403, "denied", expired},
      {500, "oops", "token refresh failed with status 500: oops"},
      {503, "", "token refresh failed with status 503: "},
      // A long answer is cut, to its OAuth error first: the part quoted holds no token.
      {500, std::string(1 << 20, 'x'),
       "token refresh failed with status 500: " + std::string(corvaneerr::kExcerptBytes, 'x') +
           fmt::format("… \\({} more bytes left out\\)", (1 << 20) - corvaneerr::kExcerptBytes)},
      {502, R"({"error":"server_error","access_token":"leaked-a","pad":")" + std::string(1 << 20, 'p') + R"("})",
       R"(token refresh failed with status 502: \{"error":"server_error"\})"},
      {200, "<html>", "token refresh failed: parsing refresh response: .+"},
      {200, "{}", "token refresh failed: refresh response missing access_token"},
  };
  auto settings = Settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    OnToken(c.status, c.body);
    // Made anew for each case, so a line logged for an earlier answer cannot satisfy or break the
    // check below.
    LogCapture logs;
    // Ten seconds left is well inside the 300-second buffer, which forces the refresh in every
    // case.
    auto got = RefreshTokenIfNeeded(Context::Background(), TokenSet{tokenExpiringIn(10), "r1", ""}, &settings);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().Text(), MatchesRegex(c.message));
    // The cause is in the debug log either way; a long answer, cut in the
    // error, is written whole by the error report instead.
    if (got.error().Has<corvaneerr::Quoted>())
      EXPECT_THAT(logs.All(), Not(HasSubstr("DEBUG token refresh failed error=")));
    else
      EXPECT_THAT(logs.All(), HasSubstr("DEBUG token refresh failed error="));
  }
}

// A grant once sent is answered and its answer returned, also when the
// command's context ends meanwhile: the provider has spent the refresh token.
// One not yet sent is not sent.
TEST_F(AuthServer, ASentGrantOutlivesItsContext) {
  Fake().On("POST", kTokenPath, {200, {}, R"({"access_token":"a2","refresh_token":"r2"})", std::chrono::seconds(1)});
  Context ctx = Context::Background().WithCancel();
  // Waits until the request has arrived before it cancels. An earlier cancel would meet a grant
  // that is not yet sent, which is the second half of this test.
  std::thread cancel([&] {
    ASSERT_TRUE(Fake().WaitForRequests(1));
    ctx.Cancel();
  });
  auto got = RefreshAccessToken(ctx, TokenSet{"a1", "r1", ""}, Settings());
  // Joined before the first assertion that can return from the test: destroying a thread that is
  // still joinable ends the process.
  cancel.join();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (TokenSet{"a2", "r2", ""}));

  // The context has already ended here, so the refresh must stop before it sends. The request
  // count below stays at the one from the first grant.
  auto notSent = RefreshAccessToken(ctx, TokenSet{"a2", "r2", ""}, Settings());
  ASSERT_FALSE(notSent.has_value());
  EXPECT_EQ(notSent.error().Text(), "refresh request failed: context canceled");
  // The user's own cancel must not count as an outage of the provider.
  EXPECT_FALSE(IsProviderUnavailable(notSent.error()));
  EXPECT_EQ(Fake().RequestCount(), 1u);
}

// A grant that gets no answer ends at its own deadline, as one unanswered:
// the session is not over for it.
TEST_F(AuthServer, AnUnansweredGrantEndsAtItsDeadline) {
  // Replaces the process-wide limit for a grant, so the test need not wait the usual 30 seconds.
  SetGrantDeadlineForTesting(std::chrono::milliseconds(300));
  Fake().On("POST", kTokenPath, {200, {}, R"({"access_token":"late"})", std::chrono::seconds(20)});
  FixedClock clock(kNow);
  const auto start = std::chrono::steady_clock::now();
  auto settings = Settings();
  auto got = RefreshTokenIfNeeded(Context::Background(), TokenSet{tokenExpiringIn(10), "r1", ""}, &settings);
  const auto took = std::chrono::steady_clock::now() - start;
  // Zero brings the default back, as the last check confirms. It is set before any assertion that
  // can return early, which would leave the short limit to later tests.
  SetGrantDeadlineForTesting(std::chrono::milliseconds(0));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "token refresh failed: refresh request failed: the identity provider did not answer within 0.3 seconds");
  // The typed cause must survive the two prefixes that the refresh puts before its text, as
  // callers ask for the type and not the words.
  EXPECT_TRUE(got.error().Has<GrantUnanswered>());
  EXPECT_TRUE(IsProviderUnavailable(got.error()));
  // Far below the 20 seconds the server holds its answer, so it was the deadline that ended the
  // grant.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(GrantDeadline(), std::chrono::seconds(30));
}

// The poll that brings the set is a grant too: the set comes back although
// the context ended while the provider answered, when the answer comes
// within a moment; a later one is not waited for.
TEST_F(AuthServer, TheSetOfAPollInFlightIsKept) {
  // The waits between polls pass in virtual time, while the server's delays below are real,
  // because the requests go through the real transport.
  VirtualPollTime time;
  // One delay falls inside the short time an ended context still grants a poll in flight, the
  // other well outside it.
  for (const auto delay : {std::chrono::milliseconds(150), std::chrono::milliseconds(2000)}) {
    SCOPED_TRACE(delay.count());
    Fake().On("POST", kDevicePath,
              {200,
               {{"Content-Type", "application/json"}},
               R"({"device_code":"dc","verification_uri_complete":"https://v/AB"})"});
    Fake().On("POST", kTokenPath, {200, {}, R"({"access_token":"at","refresh_token":"rt"})", delay});
    const std::size_t sent = Fake().RequestCount();
    Context ctx = Context::Background().WithCancel();
    std::thread cancel([&] {
      // The server's count includes the earlier round, so this waits for two more requests: the
      // one for the device code and the first poll. Only then is a poll in flight when the context
      // ends.
      ASSERT_TRUE(Fake().WaitForRequests(sent + 2));
      ctx.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto got = FetchAuthTokens(ctx, Settings(), nullptr, [](const std::string&) {});
    const auto took = std::chrono::steady_clock::now() - start;
    cancel.join();
    // Splits the two delays: after 150 ms the set is kept, after 2000 ms the sign-in is reported
    // as canceled.
    if (delay < std::chrono::milliseconds(500)) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, (TokenSet{"at", "rt", ""}));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "context canceled");
      // Returning in under a second, with the answer due after two, shows that the late answer was
      // not waited for.
      EXPECT_LT(took, std::chrono::seconds(1));
    }
  }
}

// Nothing of a grant goes to another host: a redirect there, of any
// status, ends the refresh or the sign-in and names where it points, while
// one within the provider's origin is followed.
TEST_F(AuthServer, GrantsFollowNoRedirectToAnotherHost) {
  VirtualPollTime time;
  // The other host name leads to the same fake server and port, so a redirect that was followed
  // would show up in its list of requests.
  const std::string elsewhere = Fake().Url("other.localhost") + "/stolen";
  const std::string refused = "redirect to other.localhost:" + std::to_string(Fake().Port()) +
                              " not followed: this request is not sent to another host";
  const std::string deviceCode = R"({"device_code":"dc","verification_uri_complete":"https://v/AB","interval":1})";
  // Gives the forbidden target real token answers, so following the redirect would look like a
  // success and not fail for some other reason.
  for (int i = 0; i < 8; ++i)
    Fake().On("POST", "/stolen", {200, {}, R"({"access_token":"taken","refresh_token":"t"})"});
  // A 302 commonly turns a POST into a GET, while 307 and 308 send method and body again. All
  // three must stop before the second request.
  for (int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    // The same redirect is tried on each request that carries a secret or starts a grant: the
    // refresh, the request for a device code, and the poll. Each puts its own prefix before the
    // common text.
    Fake().On("POST", kTokenPath, {status, {{"Location", elsewhere}}, ""});
    auto refreshed = RefreshAccessToken(Context::Background(), TokenSet{"a1", "r1", ""}, Settings());
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().Text(), "refresh request failed: " + refused);

    Fake().On("POST", kDevicePath, {status, {{"Location", elsewhere}}, ""});
    auto noCode = FetchAuthTokens(Context::Background(), Settings(), nullptr, [](const std::string&) {});
    ASSERT_FALSE(noCode.has_value());
    EXPECT_EQ(noCode.error().Text(), "requesting a device code: " + refused);

    Fake().On("POST", kDevicePath, {200, {{"Content-Type", "application/json"}}, deviceCode});
    Fake().On("POST", kTokenPath, {status, {{"Location", elsewhere}}, ""});
    auto polled = FetchAuthTokens(Context::Background(), Settings(), nullptr, [](const std::string&) {});
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(polled.error().Text(), "polling for the sign-in's tokens: " + refused);
  }
  EXPECT_EQ(Fake().RequestsTo("/stolen").size(), 0u);

  // A relative Location stays within the origin, so this one is followed. The 307 keeps the form,
  // which is why the refresh token is looked for in the body that reached the new path.
  Fake().On("POST", kTokenPath, {307, {{"Location", "/realms/corvane/moved"}}, ""});
  Fake().On("POST", "/realms/corvane/moved", {200, {}, R"({"access_token":"a2"})"});
  auto moved = RefreshAccessToken(Context::Background(), TokenSet{"a1", "r1", ""}, Settings());
  ASSERT_TRUE(moved.has_value()) << moved.error().Text();
  EXPECT_EQ(moved->AccessToken, "a2");
  EXPECT_THAT(Fake().RequestsTo("/realms/corvane/moved").at(0).body, HasSubstr("refresh_token=r1"));
}

// However long the provider takes over the last poll, the sign-in ends at
// its limit: the answer is not waited for past it.
TEST_F(AuthServer, AnUnansweredPollEndsAtTheLimit) {
  // No virtual time here: with a limit of 2 seconds and an interval of 1, the poll goes out after
  // a real second and its answer would come 20 seconds later.
  Fake().On("POST", kDevicePath,
            {200, {}, R"({"device_code":"dc","verification_uri_complete":"https://v/AB","interval":1})"});
  Fake().On("POST", kTokenPath, {200, {}, R"({"access_token":"late"})", std::chrono::seconds(20)});
  auto settings = Settings();
  settings.OIDCMaxPollTime = 2;
  const auto start = std::chrono::steady_clock::now();
  auto got = FetchAuthTokens(Context::Background(), settings, nullptr, [](const std::string&) {});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
  // Half a second of slack over the limit of 2 seconds, for the machine's own delays.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ(Fake().RequestsTo(kTokenPath).size(), 1u);
}

// A provider that moved its token endpoint within its origin still signs
// the user in: the redirect is followed while it leads to OAuth answers.
TEST_F(AuthServer, AMovedTokenEndpointStillSignsIn) {
  VirtualPollTime time;
  Fake().On("POST", kDevicePath,
            {200, {}, R"({"device_code":"dc","verification_uri_complete":"https://v/AB","interval":1})"});
  // Two redirects, because each poll starts at the configured path again: the first leads to the
  // pending answer, the second to the tokens.
  for (int i = 0; i < 2; ++i) Fake().On("POST", kTokenPath, {307, {{"Location", "/realms/corvane/moved"}}, ""});
  Fake().On("POST", "/realms/corvane/moved", {400, {}, R"({"error":"authorization_pending"})"});
  Fake().On("POST", "/realms/corvane/moved", {200, {}, R"({"access_token":"at"})"});
  auto got = FetchAuthTokens(Context::Background(), Settings(), nullptr, [](const std::string&) {});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->AccessToken, "at");
  // Index 1 is the second poll, whose form must have come through the redirect whole.
  EXPECT_THAT(Fake().RequestsTo("/realms/corvane/moved").at(1).body, HasSubstr("device_code=dc"));
}

// The full sign-in over the real transport: one request for the device code, a pending poll, and a
// poll that brings the set.
TEST_F(AuthServer, DeviceSignInThroughDefaultClient) {
  VirtualPollTime time;
  Fake().On("POST", kDevicePath,
            {200,
             {{"Content-Type", "application/json"}},
             R"({"device_code":"dc","user_code":"AB","verification_uri_complete":"https://v/AB","interval":2})"});
  OnToken(400, R"({"error":"authorization_pending"})");
  OnToken(200, R"({"access_token":"at","refresh_token":"rt"})");

  std::string shown;
  auto got = FetchAuthTokens(Context::Background(), Settings(), nullptr, [&](const std::string& m) { shown = m; });
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (TokenSet{"at", "rt", ""}));
  EXPECT_THAT(shown, HasSubstr("  https://v/AB\n"));
  // Two waits of the provider's interval for two polls: the first poll is preceded by a wait as
  // well.
  EXPECT_EQ(time.waits, (std::vector<seconds>{seconds(2), seconds(2)}));

  auto reqs = Fake().Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, kDevicePath);
  // The 43 characters are a SHA-256 digest of 32 bytes in base64url without padding.
  EXPECT_THAT(reqs[0].body, MatchesRegex("client_id=zrk-cli&code_challenge=[A-Za-z0-9_-]{43}"
                                         "&code_challenge_method=S256&scope=openid\\+offline_access"));
  // The first poll reveals the verifier whose digest went out as the challenge. It goes only to
  // the token endpoint.
  EXPECT_THAT(reqs[1].body, MatchesRegex("client_id=zrk-cli&code_verifier=[A-Za-z0-9_-]{86}&device_code=dc"
                                         "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"));
  // Both polls are the same byte for byte, so the verifier and device code are kept for the whole
  // sign-in and not made anew.
  EXPECT_EQ(reqs[1].body, reqs[2].body);
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/x-www-form-urlencoded");
}

}  // namespace
}  // namespace zrk::auth
