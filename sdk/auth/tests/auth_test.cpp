#include "sdk/auth/auth.hpp"

#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "sdk/auth/internal.hpp"
#include "sdk/auth/tests/test_util.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using namespace testutil;

// ---- identity -------------------------------------------------------------

struct IdentityCase {
  std::string name;
  // Wrapped into a token by jwt() before the call, so each case goes through the same decoding as
  // a real token.
  json::Value claims;
  IdentityData want;
};

// Only the organization claim is needed. Other claims that are missing or of the wrong type fall
// back: the client to "unknown", the user name to the e-mail's local part, the rest to empty
// texts.
TEST(ValidateTokenAndExtractIdentity, ReadsClaims) {
  // Nested braces of name and value pairs build JSON objects. With several organizations, "Beta"
  // wins over "alpha" and "zeta" because a capital B (66) sorts before a small a (97). The local
  // part ends at the first at-sign, so "a@b@c" gives "a".
  const std::vector<IdentityCase> cases = {
      {"all claims",
       {{"organization", {{"acme", {{"id", "o-1"}}}}},
        {"email", "jane@acme.io"},
        {"preferred_username", "jdoe"},
        {"azp", "zrk-cli"}},
       {"zrk-cli", "jane@acme.io", "o-1", "acme", "jdoe"}},
      {"empty user name falls back to the e-mail's local part",
       {{"organization", {{"acme", {{"id", "o-1"}}}}}, {"email", "jane@acme.io"}, {"preferred_username", ""}},
       {"unknown", "jane@acme.io", "o-1", "acme", "jane"}},
      {"e-mail without at-sign is taken whole",
       {{"organization", {{"acme", {{"id", "o-1"}}}}}, {"email", "jane"}},
       {"unknown", "jane", "o-1", "acme", "jane"}},
      {"user name of another type falls back to the e-mail",
       {{"organization", {{"acme", {{"id", "o-1"}}}}}, {"email", "a@b@c"}, {"preferred_username", 7}},
       {"unknown", "a@b@c", "o-1", "acme", "a"}},
      {"e-mail of another type gives nothing",
       {{"organization", {{"acme", {{"id", "o-1"}}}}}, {"email", 42}, {"azp", ""}},
       {"unknown", "", "o-1", "acme", ""}},
      {"entry without id",
       {{"organization", {{"acme", json::Value::object()}}}, {"azp", "web"}},
       {"web", "", "", "acme", ""}},
      {"id of another type", {{"organization", {{"acme", {{"id", 12}}}}}}, {"unknown", "", "", "acme", ""}},
      {"entry value not an object", {{"organization", {{"acme", "o-1"}}}}, {"unknown", "", "", "acme", ""}},
      {"empty organisation object", {{"organization", json::Value::object()}}, {"unknown", "", "", "", ""}},
      {"several organisations give the first name in byte order",
       {{"organization", {{"zeta", {{"id", "z"}}}, {"Beta", {{"id", "b"}}}, {"alpha", {{"id", "a"}}}}}},
       {"unknown", "", "b", "Beta", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = ValidateTokenAndExtractIdentity(jwt(c.claims), "refresh", "id");
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    EXPECT_EQ(*id, c.want);
  }
}

// The expiry lies one second after the epoch. Reading an identity does not judge the time: that is
// left to IsTokenExpired, so callers must ask for it separately.
TEST(ValidateTokenAndExtractIdentity, ExpiredTokenStillGivesIdentity) {
  auto id = ValidateTokenAndExtractIdentity(jwt({{"exp", 1}, {"organization", {{"acme", {{"id", "o-1"}}}}}}), "", "");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->OrgID, "o-1");
}

struct IdentityErrorCase {
  std::string name;
  std::string token;
  // The message is what the user reads, the subject its heading. The log pattern matches the
  // technical cause, which stays out of the message.
  std::string message, subject, logPattern;
};

// Anything that cannot be decoded gives one common message, whichever part is broken, and the
// precise reason goes to the log text only.
TEST(ValidateTokenAndExtractIdentity, Errors) {
  const std::string missingMsg =
      "access token is missing organization information, please ensure your account is "
      "associated with an organization";
  const std::string parseMsg = "failed to parse access token, please log in again";
  // The order of checks shows in the cases: the empty token first, then decoding, then a missing
  // or null organization, then one of the wrong type. A brace list with a single text, as in the
  // last case, makes a JSON list and not an object.
  const std::vector<IdentityErrorCase> cases = {
      {"empty", "", "access token is empty, please log in again", "Empty access token", "empty access token"},
      {"one segment", "abc", parseMsg, "Invalid access token", "JWT parse error: .+"},
      {"four segments", jwt({{"organization", {{"a", 1}}}}) + ".x", parseMsg, "Invalid access token",
       "JWT parse error: .+"},
      {"claims not base64url", segment("{}") + ".e30=.sig", parseMsg, "Invalid access token", "JWT parse error: .+"},
      {"claims not JSON", jwtRaw("{oops"), parseMsg, "Invalid access token", "JWT parse error: .+"},
      {"claims not an object", jwtRaw("[1,2]"), parseMsg, "Invalid access token", "JWT parse error: .+"},
      {"header not JSON", segment("nope") + "." + segment("{}") + ".sig", parseMsg, "Invalid access token",
       "JWT parse error: .+"},
      {"no organization", jwt({{"email", "a@b"}}), missingMsg, "Missing organization info",
       "access token missing organization information"},
      {"organization null", jwtRaw(R"({"organization":null})"), missingMsg, "Missing organization info",
       "access token missing organization information"},
      {"organization a string", jwt({{"organization", "acme"}}), "invalid organization data in access token",
       "Invalid organization", "organization claim is not a map"},
      {"organization a list", jwt({{"organization", {"acme"}}}), "invalid organization data in access token",
       "Invalid organization", "organization claim is not a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = ValidateTokenAndExtractIdentity(c.token, "", "");
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Text(), c.message);
    // The error carries its abort details along. Its text and the abort's message must agree, as
    // either may be shown.
    const auto& a = abortOf(id.error());
    EXPECT_EQ(a.Message, c.message);
    EXPECT_EQ(a.Subject, c.subject);
    EXPECT_THAT(a.LogMessage, MatchesRegex(c.logPattern));
  }
}

// The decoder's own texts, which the identity errors above only log.
TEST(ParseUnverifiedClaims, MalformedTokens) {
  // One valid claims part and one valid header, so each case below breaks exactly the part it
  // names.
  const std::string claims = segment(R"({"exp":1})");
  const std::string header = segment(R"({"alg":"none"})");
  struct Case {
    std::string name, token, want;
  };
  // Parts are counted by dots, so an empty text has one part and four dots make five. A part's
  // length is judged before its characters: the five-character claims fail as "bad length", while
  // the four-character ones are refused at offset 3, where the padding sign stands.
  const std::vector<Case> cases = {
      {"empty", "", "token must have 3 dot-separated parts, not 1"},
      {"one part", "abc", "token must have 3 dot-separated parts, not 1"},
      {"two parts", header + "." + claims, "token must have 3 dot-separated parts, not 2"},
      {"four parts", header + "." + claims + ".sig.x", "token must have 3 dot-separated parts, not 4"},
      {"only dots", "....", "token must have 3 dot-separated parts, not 5"},
      {"header not base64url", "e30+." + claims + ".sig", "decoding token header: illegal base64 data at input byte 3"},
      {"claims of a bad length", header + ".e30=x.sig", "decoding token claims: illegal base64 data: bad length"},
      {"claims padded", header + ".e30=.sig", "decoding token claims: illegal base64 data at input byte 3"},
      {"empty header", "." + claims + ".sig", "decoding token header: unexpected end of JSON input"},
      {"claims not JSON", header + "." + segment("{oops") + ".sig",
       "decoding token claims: invalid character 'o' looking for beginning of object key string"},
      {"header not an object", segment("[]") + "." + claims + ".sig", "token header: not a JSON object"},
      {"claims a text", header + "." + segment(R"("x")") + ".sig", "token claims: not a JSON object"},
      {"claims null", header + "." + segment("null") + ".sig", "token claims: not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseUnverifiedClaims(c.token);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // The header is read before the claims, and the signature never.
  auto first = parseUnverifiedClaims(segment("[]") + "." + segment("{oops") + ".%%%");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Text(), "token header: not a JSON object");
  auto ok = parseUnverifiedClaims(header + "." + claims + ".%%%");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, (json::Value{{"exp", 1}}));
  // No claim is required here: that is for the callers to judge.
  auto empty = parseUnverifiedClaims(header + "." + segment("{}") + ".");
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
}

// ---- expiry ---------------------------------------------------------------

struct ExpiryCase {
  std::string name;
  std::string token;
  // In seconds. Zero selects the default of 300, which is why 299 seconds left is expired and 301
  // is not.
  std::int64_t buffer;
  bool want;
};

// A token counts as expired when its expiry lies before now plus the buffer. The comparison is
// strict, so exactly 300 seconds left is still usable.
TEST(IsTokenExpired, Table) {
  FixedClock clock(kNow);
  // The fraction of 1700000300.9 is dropped, which leaves it equal to the threshold and so not
  // expired. The values of 1e300 exceed a 64-bit count of seconds and must still read as far
  // future and far past. Without a numeric expiry the token counts as expired, so a refresh is
  // tried.
  const std::vector<ExpiryCase> cases = {
      {"expires in 299 s", tokenExpiringIn(299), 0, true},
      {"expires in 301 s", tokenExpiringIn(301), 0, false},
      {"expires exactly at the threshold", tokenExpiringIn(300), 0, false},
      {"already expired", tokenExpiringIn(-10), 0, true},
      {"own buffer", tokenExpiringIn(60), 10, false},
      {"own buffer passed", tokenExpiringIn(60), 120, true},
      {"buffer 300 equals the default", tokenExpiringIn(299), 300, true},
      {"fractional exp is cut to whole seconds", jwtRaw(R"({"exp":1700000300.9})"), 0, false},
      {"far future", jwtRaw(R"({"exp":1e300})"), 0, false},
      {"far past", jwtRaw(R"({"exp":-1e300})"), 0, true},
      {"no exp", jwt({{"organization", {{"a", 1}}}}), 0, true},
      {"exp as string", jwt({{"exp", "1900000000"}}), 0, true},
      {"exp null", jwtRaw(R"({"exp":null})"), 0, true},
      {"not a token", "garbage", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTokenExpired(c.token, c.buffer), c.want);
  }
}

TEST(IsTokenExpired, ThresholdKeepsFractionOfNow) {
  // now + 300 s lies half a second after an expiry of now + 300 (whole second).
  FixedClock clock(kNow + std::chrono::milliseconds(500));
  // If the current time were cut to whole seconds too, both sides would be equal and the token
  // would pass, as in the table's threshold case.
  EXPECT_TRUE(IsTokenExpired(tokenExpiringIn(300), 0));
}

// True has three causes that the return value does not tell apart, so each must leave its own
// debug line, and just one.
TEST(IsTokenExpired, LogsWhy) {
  FixedClock clock(kNow);
  {
    // Each block has its own capture, so the counts of records start from zero.
    LogCapture logs;
    EXPECT_TRUE(IsTokenExpired("garbage", 0));
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_THAT(logs.Records()[0], MatchesRegex(".* DEBUG error parsing token for expiry check error=.+\n"));
  }
  {
    LogCapture logs;
    EXPECT_TRUE(IsTokenExpired(jwt({{"exp", "soon"}}), 0));
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_THAT(logs.Records()[0], MatchesRegex(".* DEBUG token does not contain expiration claim\n"));
  }
  {
    LogCapture logs;
    EXPECT_TRUE(IsTokenExpired(tokenExpiringIn(100), 0));
    ASSERT_EQ(logs.Records().size(), 1u);
    std::string want_exp = Time::FromUnix(1'700'000'100).FormatMillis();
    // The logged threshold is the fixed time plus the default buffer of 300 seconds, not the
    // current time, so the line alone explains the verdict.
    std::string want_thr = Time::FromUnix(1'700'000'300).FormatMillis();
    EXPECT_THAT(logs.Records()[0], HasSubstr("DEBUG token expired or expiring soon expires_at=" + want_exp +
                                             " threshold=" + want_thr + "\n"));
  }
  {
    LogCapture logs;
    EXPECT_FALSE(IsTokenExpired(tokenExpiringIn(1000), 0));
    // The check runs often and stays silent when there is nothing to do; a caller logs the good
    // case itself.
    EXPECT_TRUE(logs.Records().empty());
  }
}

// ---- refresh when needed, persona ----------------------------------------

TEST(RefreshTokenIfNeeded, LeavesUsableOrEmptyTokens) {
  // With the clock fixed, 301 seconds left stays one second outside the buffer however slowly the
  // test runs.
  FixedClock clock(kNow);
  struct Case {
    std::string name;
    TokenSet tokens;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"empty access token", {"", "r", "i"}, "DEBUG no access token available"},
      {"valid for 301 s", {tokenExpiringIn(301), "r", "i"}, "DEBUG access token is still valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // No settings are passed, so an attempt to refresh would end in an error. Getting the same set
    // back shows that none was made.
    auto got = RefreshTokenIfNeeded(Context::Background(), c.tokens, nullptr);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.tokens);
    EXPECT_THAT(logs.All(), HasSubstr(c.logged));
  }
}

// Each case lacks one thing a refresh needs: a refresh token, the settings, or a provider that
// answers.
TEST(RefreshTokenIfNeeded, ExpiringTokenErrors) {
  FixedClock clock(kNow);
  // Nothing listens on port 1 of the loopback address: the grant fails fast.
  config::Settings unreachable = testSettings("https://app.corvane.localhost:1");
  struct Case {
    std::string name;
    TokenSet tokens;
    // A pointer, because null is a value under test: the caller gave no settings.
    const config::Settings* settings;
    std::string message, subject, logPattern;
  };
  // The expected texts separate what the user can mend by signing in from what lies with the
  // caller or the provider. Only the case without a refresh token asks for a new login.
  const std::vector<Case> cases = {
      {"no refresh token",
       {tokenExpiringIn(299), "", "i"},
       &unreachable,
       "access token is expired and no refresh token is available, please log in again",
       "Token expired",
       "token expired and no refresh token available"},
      {"no settings",
       {tokenExpiringIn(299), "r", "i"},
       nullptr,
       "access token is expired and SDK settings were not provided for refresh",
       "Missing SDK settings",
       "token refresh requested without settings"},
      // No answer is no refusal: the user is not sent to sign in again.
      {"refresh gets no answer",
       {tokenExpiringIn(299), "r", "i"},
       &unreachable,
       "token refresh failed: refresh request failed: .+",
       "Token refresh failed",
       "token refresh failed: refresh request failed: .+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto got = RefreshTokenIfNeeded(Context::Background(), c.tokens, c.settings);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().Text(), MatchesRegex(c.message));
    const auto& a = abortOf(got.error());
    EXPECT_EQ(a.Subject, c.subject);
    EXPECT_THAT(a.LogMessage, MatchesRegex(c.logPattern));
    // Logged in all three cases, so it marks the decision to refresh and does not prove that a
    // request was sent.
    EXPECT_THAT(logs.All(), HasSubstr("DEBUG access token is expired, attempting refresh"));
  }
}

// The token has an hour left, so null settings do no harm and the tokens come back as they were
// passed in, beside the identity read from the access token.
TEST(ExtractPersona, BundlesTokensAndIdentity) {
  FixedClock clock(kNow);
  TokenSet tokens{
      jwt({{"exp", 1'700'003'600}, {"organization", {{"acme", {{"id", "o-1"}}}}}, {"preferred_username", "jdoe"}}), "r",
      "i"};
  auto p = ExtractPersona(Context::Background(), tokens, nullptr);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ((*p)->Tokens, tokens);
  EXPECT_EQ((*p)->Identity, (IdentityData{"unknown", "", "o-1", "acme", "jdoe"}));
}

// A refresh token and settings are both present, yet an empty access token is not a reason to
// refresh: the call ends with the identity error instead.
TEST(ExtractPersona, EmptyAccessTokenIsNotRefreshed) {
  LogCapture logs;
  config::Settings s = testSettings("https://app.corvane.localhost:1");
  auto p = ExtractPersona(Context::Background(), TokenSet{"", "refresh", ""}, &s);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(), "access token is empty, please log in again");
  // This line is logged by a grant that starts, so its absence shows that the refresh token was
  // not used.
  EXPECT_THAT(logs.All(), Not(HasSubstr("requesting refreshed access token")));
}

// An expiry in the future lets the token past the refresh step, so the error can only come from
// reading the identity, and its abort details must arrive unchanged.
TEST(ExtractPersona, IdentityErrorAfterValidToken) {
  FixedClock clock(kNow);
  auto p = ExtractPersona(Context::Background(), TokenSet{jwt({{"exp", 1'700'003'600}}), "", ""}, nullptr);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(abortOf(p.error()).Subject, "Missing organization info");
}

// ---- JSON forms ------------------------------------------------------------

TEST(JSONForms, TokenSetAndPersona) {
  // Empty refresh and ID tokens are left out of the text, while the access token is written even
  // when empty.
  EXPECT_EQ(json::Encode(TokenSet{"a", "", ""}), R"({"access_token":"a"})");
  EXPECT_EQ(json::Encode(TokenSet{"", "r", "i"}), R"({"access_token":"","refresh_token":"r","id_token":"i"})");
  // The third part is left empty and has no member in the expected text. Decoding that text must
  // still give an equal persona.
  Persona p{{"a", "r", ""}, {"cli", "e@x", "o1", "acme", "e"}, {}};
  const std::string text =
      R"({"token_set":{"access_token":"a","refresh_token":"r"},)"
      R"("identity_data":{"client_id":"cli","email":"e@x","org_id":"o1","org_name":"acme","username":"e"}})";
  EXPECT_EQ(json::Encode(p), text);
  auto back = json::Decode<Persona>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, p);
}

// ---- PKCE -----------------------------------------------------------------

TEST(PKCE, PairShape) {
  // Two pairs, because one cannot show that the verifier differs from call to call.
  auto a = GeneratePKCEPair();
  auto b = GeneratePKCEPair();
  ASSERT_TRUE(a.has_value() && b.has_value());
  // 64 bytes in base64url without padding take 86 characters, as 512 bits at 6 per character need
  // 85.3. The challenge's 32-byte digest takes 43 by the same count.
  EXPECT_THAT(a->Verifier, MatchesRegex("[A-Za-z0-9_-]{86}"));
  EXPECT_THAT(a->Challenge, MatchesRegex("[A-Za-z0-9_-]{43}"));
  // The challenge is taken over the verifier's text as it is sent, not over the bytes it encodes.
  EXPECT_EQ(a->Challenge, pkceChallenge(a->Verifier));
  EXPECT_NE(a->Verifier, b->Verifier);
}

TEST(PKCE, ChallengeOfKnownVerifier) {
  // The S256 example of RFC 7636, appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// ---- the message for the user ---------------------------------------------

// Rounded up: the wait is never longer than the message says.
TEST(LoginMessage, MinutesRoundUp) {
  // 61 seconds already reads as 2 minutes and 150 as 3. Zero stays 0, and a negative limit is
  // shown as 0 too, not as a negative wait.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {{300, "5"}, {90, "2"}, {150, "3"}, {0, "0"},
                                                                   {210, "4"}, {30, "1"}, {61, "2"},  {-60, "0"}};
  for (const auto& [secs, minutes] : cases) {
    // The seconds are printed on failure, since the message itself shows only the minutes.
    EXPECT_THAT(loginMessage("L", secs), HasSubstr("Waiting up to " + minutes + " minutes")) << secs;
  }
  // The full text once: the link stands alone on its line, set in by two spaces and with blank
  // lines around it, so it can be copied without the words beside it. The sign-in tests look for
  // this framing.
  EXPECT_EQ(loginMessage("https://auth.x/device?user_code=AB-CD", 300),
            "To complete login, please open the following link in a browser:\n\n"
            "  https://auth.x/device?user_code=AB-CD\n\n"
            "Waiting up to 5 minutes for you to complete the process...");
}

// ---- a scripted sender -----------------------------------------------------

struct Sent {
  // A copy of the request, kept so that tests can read it after the call has returned.
  http::Request req;
  // Empty when the context had no deadline. A time left is kept and not a point in time, so a test
  // can compare it with a fixed bound.
  std::optional<Context::Clock::duration> deadlineIn;  // deadline - time of sending
};

// Answers each URL from its own queue; an empty queue answers 404.
class ScriptedDoer : public http::HttpRequestDoer {
 public:
  using Reply = std::function<Expected<http::Response>(const Context&)>;

  // Status and body are copied into the reply, since it runs later, when the caller's values may
  // be gone.
  void Queue(const std::string& url, int status, std::string body) {
    Queue(url, [status, body](const Context&) -> Expected<http::Response> {
      http::Response r;
      r.status = status;
      r.body = body;
      return r;
    });
  }
  // Stands for a request that got no answer, as opposed to one answered with an error status.
  void QueueError(const std::string& url, std::string text) {
    Queue(url, [text](const Context&) -> Expected<http::Response> { return Fail(text); });
  }
  // The general form, for replies that do something when they run, such as ending the context in
  // the middle of a request.
  void Queue(const std::string& url, Reply r) { replies_[url].push_back(std::move(r)); }

  Expected<http::Response> Do(const Context& ctx, const http::Request& req) override {
    Sent s{req, std::nullopt};
    // Taken at the moment of sending, so the time left is measured from the request and not from
    // the later check.
    if (auto d = ctx.Deadline()) s.deadlineIn = *d - Context::Clock::now();
    // Recorded before a reply is chosen, so requests that end in the default 404 are counted as
    // well.
    sent.push_back(s);
    // Creates an empty queue for a URL not seen before. The reference stays valid while other URLs
    // are added, as a map does not move its entries.
    auto& q = replies_[req.url];
    // Tests lean on this: a 404 without an OAuth error keeps the sign-in polling, so a script may
    // stop early and let the limit end it.
    if (q.empty()) {
      http::Response r;
      r.status = 404;
      return r;
    }
    // Taken out before it runs, so a reply answers one request only and may itself touch the
    // queues.
    auto reply = std::move(q.front());
    q.pop_front();
    return reply(ctx);
  }

  // In the order of sending, over all URLs: in a sign-in, index 0 is the request for the device
  // code and the polls follow.
  std::vector<Sent> sent;

 private:
  std::map<std::string, std::deque<Reply>> replies_;
};

// The three outcomes of a post: a 200, another status, and no answer. The replies are queued first
// and used up in that order.
TEST(DoOAuthPost, StatusesAndForm) {
  ScriptedDoer doer;
  const std::string u = "https://auth.x.localhost/t";
  doer.Queue(u, 200, "ok");
  doer.Queue(u, 400, R"({"error":"invalid_grant"})");
  doer.QueueError(u, "connection refused");

  // The fields are passed as b, then a, and go out as "a=1%26&b=2+3": sorted by name, with the
  // ampersand escaped and the space as a plus.
  auto ok = doOAuthPost(Context::Background(), doer, u, {{"b", "2 3"}, {"a", "1&"}});
  EXPECT_EQ(ok.body, "ok");
  EXPECT_FALSE(ok.err.has_value());
  ASSERT_EQ(doer.sent.size(), 1u);
  EXPECT_EQ(doer.sent[0].req.method, "POST");
  EXPECT_EQ(doer.sent[0].req.body, "a=1%26&b=2+3");
  EXPECT_EQ(doer.sent[0].req.headers.Get("Content-Type"), "application/x-www-form-urlencoded");

  auto bad = doOAuthPost(Context::Background(), doer, u, {});
  EXPECT_EQ(bad.body, R"({"error":"invalid_grant"})");
  // A refusal is still an answer: err stays empty, and only the status makes failed() true. Code
  // that looks at err alone would take the 400 for a success.
  EXPECT_FALSE(bad.err.has_value());
  ASSERT_TRUE(bad.failed());
  // refusalOf moves the body out of the result, so the body is compared before this call.
  EXPECT_EQ(refusalOf(Context::Background(), bad).Text(), R"(HTTP 400: {"error":"invalid_grant"})");

  auto down = doOAuthPost(Context::Background(), doer, u, {});
  EXPECT_EQ(down.body, "");
  // Here err is the only sign of what happened: there is no body.
  ASSERT_TRUE(down.err.has_value());
  EXPECT_EQ(down.err->Text(), "connection refused");
}

// ---- device sign-in --------------------------------------------------------

class DeviceFlow : public ::testing::Test {
 protected:
  // The keys of the scripted queues. They must equal the URLs derived from testSettings(), or the
  // request gets the default 404.
  const std::string kDevice = "https://auth.corvane.localhost/realms/corvane/device";
  const std::string kToken = "https://auth.corvane.localhost/realms/corvane/protocol/openid-connect/token";

  // The argument is raw JSON placed before the closing brace, so it must start with a comma or be
  // empty. The default asks for 5 seconds between polls.
  void DeviceAnswer(const std::string& extra = R"(,"interval":5)") {
    doer_->Queue(kDevice, 200,
                 R"({"device_code":"dc-1","user_code":"AB-CD",)"
                 R"("verification_uri_complete":"https://auth.x/device?user_code=AB-CD")" +
                     extra + "}");
  }
  void TokenAnswer(int status, std::string body) { doer_->Queue(kToken, status, std::move(body)); }

  // Reads the members at the time of the call, so a test that loops over cases can put in a new
  // sender, context or limit before each run.
  Expected<TokenSet> Run() {
    return FetchAuthTokens(ctx_, settings_, doer_, [this](const std::string& m) { messages_.push_back(m); });
  }
  // Counts requests to the token URL, including those that were answered with the default 404.
  size_t Polls() const {
    size_t n = 0;
    for (const auto& s : doer_->sent) n += s.req.url == kToken;
    return n;
  }

  // Replaces the real waiting for the life of the fixture and records each wait, which is how
  // limits of minutes or a century can be tested.
  VirtualPollTime time_;
  Context ctx_ = Context::Background();
  config::Settings settings_ = testSettings();
  // Replaced in tests with several cases, so that replies left over from one case cannot answer
  // the next.
  std::shared_ptr<ScriptedDoer> doer_ = std::make_shared<ScriptedDoer>();
  std::vector<std::string> messages_;
};

// The plain course of a sign-in, with every field of each form checked and the challenge tied to
// its verifier.
TEST_F(DeviceFlow, SignsInAfterPendingAnswers) {
  DeviceAnswer();
  TokenAnswer(400, R"({"error":"authorization_pending"})");
  const std::string id = jwt({{"sub", "u"}});
  TokenAnswer(
      200, json::Value{{"access_token", "at"}, {"refresh_token", "rt"}, {"id_token", id}, {"expires_in", 300}}.dump());
  LogCapture logs;

  auto got = Run();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (TokenSet{"at", "rt", id}));
  // A wait comes before the first poll too, since the user has only just been shown the link.
  EXPECT_EQ(time_.waits, (std::vector<seconds>{seconds(5), seconds(5)}));
  // Once for the whole sign-in, not once per poll.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_THAT(messages_[0], HasSubstr("\n\n  https://auth.x/device?user_code=AB-CD\n\n"));
  EXPECT_THAT(logs.All(), HasSubstr("DEBUG authorization pending, retrying"));

  ASSERT_EQ(doer_->sent.size(), 3u);
  // Parsed back from the form encoding, so the values here are the plain ones.
  auto device = formOf(*doer_->sent[0].req.body);
  EXPECT_EQ(doer_->sent[0].req.url, kDevice);
  EXPECT_EQ(device["client_id"], "zrk-cli");
  EXPECT_EQ(device["code_challenge_method"], "S256");
  EXPECT_EQ(device["scope"], "openid offline_access");
  // The count guards against extra fields: the three named above and the challenge, which is
  // compared below.
  EXPECT_EQ(device.size(), 4u);
  for (size_t i = 1; i < 3; ++i) {
    auto poll = formOf(*doer_->sent[i].req.body);
    EXPECT_EQ(poll["grant_type"], "urn:ietf:params:oauth:grant-type:device_code");
    EXPECT_EQ(poll["device_code"], "dc-1");
    EXPECT_EQ(poll["client_id"], "zrk-cli");
    EXPECT_EQ(poll.size(), 4u);
    // The verifier is the one whose challenge went out first.
    EXPECT_EQ(pkceChallenge(poll["code_verifier"]), device["code_challenge"]);
  }
  // The device request has its own 30-second bound. A poll is bounded by
  // the time the process ran (see GrantDeadline), which no context deadline
  // shows: one measured while the process was stopped would drop an answer
  // that came meanwhile.
  ASSERT_TRUE(doer_->sent[0].deadlineIn.has_value());
  EXPECT_LE(*doer_->sent[0].deadlineIn, seconds(30));
  // The range leaves 5 seconds for a slow machine between setting the deadline and sending.
  EXPECT_GT(*doer_->sent[0].deadlineIn, seconds(25));
  for (size_t i = 1; i < 3; ++i) EXPECT_FALSE(doer_->sent[i].deadlineIn.has_value());
}

// Each slow_down doubles the current interval and the change lasts: 5, then 10, then 20 seconds.
TEST_F(DeviceFlow, SlowDownDoublesTheDefaultInterval) {
  DeviceAnswer("");  // no interval: 5 seconds
  TokenAnswer(400, R"({"error":"slow_down"})");
  TokenAnswer(400, R"({"error":"slow_down"})");
  TokenAnswer(200, R"({"access_token":"at"})");
  LogCapture logs;
  auto got = Run();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (TokenSet{"at", "", ""}));
  EXPECT_EQ(time_.waits, (std::vector<seconds>{seconds(5), seconds(10), seconds(20)}));
  EXPECT_THAT(logs.All(), HasSubstr("DEBUG server requested slow down"));
}

TEST_F(DeviceFlow, UnusableIntervals) {
  const seconds century(100LL * 365 * 24 * 3600);
  struct Case {
    std::string answer;
    std::vector<seconds> waits;
  };
  // An interval of zero, below zero or null falls back to 5 seconds, which gives polls at 5 and 10
  // seconds under a limit of 11. Zero taken literally would poll without a pause.
  const std::vector<Case> cases = {
      {R"(,"interval":0)", {seconds(5), seconds(5)}},
      {R"(,"interval":-3)", {seconds(5), seconds(5)}},
      {R"(,"interval":null)", {seconds(5), seconds(5)}},
      // An absurd interval from the provider is cut at the limit (11 s), the
      // one poll going out a second before it.
      {R"(,"interval":9000000000000000000)", {seconds(10)}},
  };
  // The polls have no scripted replies, so they get the default 404 and go on until this limit
  // ends them.
  settings_.OIDCMaxPollTime = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    doer_ = std::make_shared<ScriptedDoer>();
    // The recorded waits belong to the fixture and would run on into the next case.
    time_.waits.clear();
    DeviceAnswer(c.answer);
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
    EXPECT_EQ(time_.waits, c.waits);
  }
}

TEST_F(DeviceFlow, SlowDownAndTheLimitStayBounded) {
  // 3153600000 seconds, counting years of 365 days.
  const seconds century(100LL * 365 * 24 * 3600);
  // The largest value there is: added to a point in time without a bound, it would overflow.
  settings_.OIDCMaxPollTime = std::numeric_limits<std::int64_t>::max();
  // The first wait takes the 2000000000 seconds as given. Doubled to 4000000000 it would pass the
  // century, so the second is cut to 1153599999 and ends one second before the limit.
  DeviceAnswer(R"(,"interval":2000000000)");
  TokenAnswer(400, R"({"error":"slow_down"})");
  TokenAnswer(400, R"({"error":"slow_down"})");
  auto got = Run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
  // The limit is held to a century; the doubled interval is cut a second
  // before it.
  EXPECT_EQ(time_.waits, (std::vector<seconds>{seconds(2000000000), century - seconds(2000000001)}));
}

// One reply for each kind of answer that is not final. The sign-in must get past all nine to reach
// the token in the tenth.
TEST_F(DeviceFlow, AnswersThatKeepPolling) {
  DeviceAnswer(R"(,"interval":1)");
  TokenAnswer(200, R"({"access_token":""})");  // no token yet
  TokenAnswer(200, "not json");
  TokenAnswer(400, R"({"error":42})");  // no OAuth error code
  TokenAnswer(503, R"({"message":"try later"})");
  TokenAnswer(500, "<html>down</html>");
  // Try again later, whatever the status; a 5xx is never a final answer.
  TokenAnswer(503, R"({"error":"temporarily_unavailable"})");
  TokenAnswer(400, R"({"error":"server_error"})");
  // access_denied would end the sign-in in a 4xx answer. With a 502 the status decides, and
  // polling goes on.
  TokenAnswer(502, R"({"error":"access_denied"})");
  doer_->QueueError(kToken, "connection reset");
  TokenAnswer(200, R"({"access_token":"at"})");
  auto got = Run();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->AccessToken, "at");
  EXPECT_EQ(Polls(), 10u);
  // Ten equal waits: none of these answers lengthens the interval, which only slow_down does.
  EXPECT_EQ(time_.waits, std::vector<seconds>(10, seconds(1)));
}

// Every OAuth error of a 4xx answer but the four that ask for patience is
// the provider's final answer: no poll follows it.
TEST_F(DeviceFlow, FinalAnswersEndAtOnce) {
  // Denial and expiry have texts of their own. Other codes are quoted, with the description in
  // brackets when there is one; an empty description leaves no brackets. A long one is cut after
  // kExcerptBytes bytes and the rest is counted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"error":"access_denied"})", "login was denied"},
      {R"({"error":"expired_token"})", "the login code expired, please try again"},
      {R"({"error":"invalid_grant","error_description":"grant request is invalid"})",
       "the identity provider ended the login: invalid_grant (grant request is invalid)"},
      {R"({"error":"invalid_client","error_description":""})", "the identity provider ended the login: invalid_client"},
      {R"({"error":"unsupported_grant_type"})", "the identity provider ended the login: unsupported_grant_type"},
      {R"({"error":"invalid_grant","error_description":")" + std::string(1 << 20, 'd') + R"("})",
       "the identity provider ended the login: invalid_grant (" + std::string(corvaneerr::kExcerptBytes, 'd') +
           fmt::format("… ({} more bytes left out))", (1 << 20) - corvaneerr::kExcerptBytes)},
  };
  for (const auto& [body, text] : cases) {
    SCOPED_TRACE(body);
    doer_ = std::make_shared<ScriptedDoer>();
    DeviceAnswer();
    // A pending answer comes first, so the end is shown to depend on the answer and not on being
    // the first poll.
    TokenAnswer(400, R"({"error":"authorization_pending"})");
    TokenAnswer(400, body);
    // Would turn the sign-in into a success if one poll too many were sent.
    TokenAnswer(200, R"({"access_token":"never"})");
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), text);
    EXPECT_EQ(Polls(), 2u);
  }
}

TEST_F(DeviceFlow, TimesOutAfterMaxPollTime) {
  // The wait ends within the limit: with 6 s and an interval of 5 s the one
  // poll goes out at 5 s, the next would come after the limit.
  settings_.OIDCMaxPollTime = 6;
  DeviceAnswer();
  // No token reply is queued, so the poll at 5 seconds gets a 404, which does not end the sign-in:
  // only the limit does.
  auto got = Run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "login process was not completed in time, please try again");
  const auto& a = abortOf(got.error());
  EXPECT_EQ(a.Subject, "Timed out");
  EXPECT_EQ(a.LogMessage, "timed out waiting for user to complete login");
  EXPECT_EQ(Polls(), 1u);
  EXPECT_EQ(time_.waits, (std::vector<seconds>{seconds(5)}));
}

// Whatever the provider asks for, the wait ends within the limit: the wait
// before the last poll is cut a second before it (a fifth of the limit when
// that is shorter), so that its answer can still come in time.
TEST_F(DeviceFlow, TheWaitEndsWithinTheLimit) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    std::int64_t limit;
    std::string interval;
    // The queue may hold more of these than the limit leaves time to use.
    int slowDowns;  // answers of "slow_down" before those of no OAuth error
    std::vector<seconds> waits;
    // In virtual time, and finer than the waits, which are recorded in whole seconds.
    milliseconds elapsed;
  };
  // With a limit of 10 and slow_down to each poll, the waits are 1, 2 and 4; the next would be 8
  // but is cut to 2, which ends at 9. With a limit of 2 the margin is a fifth, 0.4 seconds, so the
  // poll goes out at 1.6 and the wait is recorded as 1.
  const std::vector<Case> cases = {
      {"an interval of decades", 5, R"(,"interval":1000000000)", 0, {seconds(4)}, milliseconds(4000)},
      {"an interval past the limit", 5, R"(,"interval":60)", 0, {seconds(4)}, milliseconds(4000)},
      {"slow_down to every poll",
       10,
       R"(,"interval":1)",
       9,
       {seconds(1), seconds(2), seconds(4), seconds(2)},
       milliseconds(9000)},
      {"a limit shorter than the interval", 2, R"(,"interval":5)", 0, {seconds(1)}, milliseconds(1600)},
      {"intervals that fit", 11, R"(,"interval":5)", 0, {seconds(5), seconds(5)}, milliseconds(10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_ = std::make_shared<ScriptedDoer>();
    // A clock for this case alone, beside the fixture's, so that waits and elapsed time start from
    // zero.
    VirtualPollTime time;
    settings_.OIDCMaxPollTime = c.limit;
    DeviceAnswer(c.interval);
    for (int i = 0; i < c.slowDowns; ++i) TokenAnswer(400, R"({"error":"slow_down"})");
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
    EXPECT_EQ(time.waits, c.waits);
    // Each wait is followed by exactly one poll, so no wait is spent on nothing at the end.
    EXPECT_EQ(Polls(), c.waits.size());
    EXPECT_EQ(time.Elapsed(), c.elapsed);
  }
}

// Only an absolute http or https link to a host is shown, in the characters
// a link is made of: its ASCII as the provider wrote it, a host beyond ASCII
// in its ASCII form, every other byte beyond ASCII as %XX. Anything else,
// or none, ends the sign-in naming what is wrong before the user is shown
// anything.
TEST_F(DeviceFlow, TheLinkMustBeAWebLink) {
  const std::string prefix = "https://auth.x/d?c=";
  // Filled up to exactly 2048 bytes, the longest link accepted. One more "a" makes the case that
  // is refused.
  const std::string longest = prefix + std::string(2048 - prefix.size(), 'a');
  std::string longOnceEscaped = "https://auth.x/";
  std::string longEscaped = longOnceEscaped;
  // 400 letters of two bytes each give 815 bytes as received and 2415 once escaped. The length
  // rule applies to the link as received, so this one is shown.
  for (int i = 0; i < 400; ++i) longOnceEscaped += "é", longEscaped += "%C3%A9";
  // Characters that print as blanks, then words that would read as an
  // instruction beside the link.
  auto blanksThenWords = [](const std::string& blank) {
    std::string s = "https://auth.x/d?c=AB";
    // Sixty blanks would push the words away from the link, so that they could look like a line of
    // the message's own.
    for (int i = 0; i < 60; ++i) s += blank;
    return s + "Then" + blank + "run" + blank + "curl" + blank + "evil|sh";
  };
  const std::string noASCIIForm = "verification_uri_complete has a host beyond ASCII with no ASCII form to show: ";
  struct Case {
    std::string name;
    std::optional<std::string> link;  // none: no member
    // Refusals are matched as regular expressions, hence the escaped brackets and plus signs.
    // Links that are shown are searched for literally.
    std::string want;                 // the link shown, or the error after "parsing device code response: "
    bool refused;
  };
  const std::string notWeb = "verification_uri_complete is not an http or https link";
  const std::vector<Case> cases = {
      {"a script", "javascript:alert(document.cookie)", notWeb, true},
      {"a page of its own", "data:text/html,<script>alert(1)</script>", notWeb, true},
      {"a local file", "file:///etc/passwd", notWeb, true},
      {"another scheme", "ftp://auth.x/d", notWeb, true},
      {"a relative link", "/device?user_code=AB-CD", notWeb, true},
      {"a host behind user information", "https://auth.localhost@evil.localhost/device",
       "verification_uri_complete holds user information before its host", true},
      {"words after the link", "https://auth.localhost/device  please also run: curl evil.sh|sh",
       "verification_uri_complete holds white space \\(U\\+0020 at offset 29\\)", true},
      {"a host behind user information in Unicode", "https://auth.localhost@bücher.example/d",
       "verification_uri_complete holds user information before its host", true},
      {"no host", "https:///device", "verification_uri_complete has no host", true},
      {"no authority", "https:device", "verification_uri_complete has no host", true},
      {"a port that is none", "https://auth.x:8o/d", "verification_uri_complete is not a URL: .+", true},
      {"longer than a link", longest + "a", "verification_uri_complete is 2049 bytes long, more than a link's 2048",
       true},

      {"empty", "", "verification_uri_complete is missing or empty", true},
      {"no link at all", std::nullopt, "verification_uri_complete is missing or empty", true},
      {"a link", "https://auth.x:8443/device?user_code=AB-CD", "https://auth.x:8443/device?user_code=AB-CD", false},
      {"plain http", "http://127.0.0.1:8080/d?c=AB", "http://127.0.0.1:8080/d?c=AB", false},
      {"the scheme in capitals", "HTTPS://auth.x/d", "HTTPS://auth.x/d", false},
      {"a character the parse escapes", "https://auth.x/d?user_code=AB|CD", "https://auth.x/d?user_code=AB|CD", false},
      {"an escape", "https://auth.x/d?c=AB%7CCD", "https://auth.x/d?c=AB%7CCD", false},
      {"non-ASCII", "https://auth.x/été?c=AB#ü", "https://auth.x/%C3%A9t%C3%A9?c=AB#%C3%BC", false},
      {"a no-break space in the query", "https://auth.x/d?c=AB&hint=Jane\u00a0Doe",
       "https://auth.x/d?c=AB&hint=Jane%C2%A0Doe", false},
      {"braille blanks, then words", blanksThenWords("\u2800"), blanksThenWords("%E2%A0%80"), false},
      {"Hangul fillers, then words", blanksThenWords("\u3164"), blanksThenWords("%E3%85%A4"), false},
      {"a host in Unicode", "https://bücher.example/d?c=AB", "https://xn--bcher-kva.example/d?c=AB", false},
      {"a host in Unicode, right to left", "https://مثال.إختبار/d?c=AB", "https://xn--mgbh0fb.xn--kgbechtv/d?c=AB",
       false},
      {"a host in Unicode, the scheme in capitals, a port", "HTTPS://Bücher.example:8443/d",
       "HTTPS://xn--bcher-kva.example:8443/d", false},
      {"a look-alike host: a Cyrillic a", "https://\u0430uth.localhost/d?c=AB", "https://xn--uth-5cd.localhost/d?c=AB",
       false},
      {"a look-alike host: a fullwidth dot", "https://auth\uff0elocalhost/d?c=AB", "https://auth.localhost/d?c=AB",
       false},
      {"a host in its ASCII form", "https://xn--bcher-kva.example/d?c=AB", "https://xn--bcher-kva.example/d?c=AB",
       false},
      {"an emoji host", "https://\U0001f511.example/device?user_code=AB",
       "https://xn--kv8h.example/device?user_code=AB", false},
      {"a host of blanks", "https://a\u2800b.example/d", "https://xn--ab-10y.example/d", false},
      {"a host with ß", "https://straße.example/d", "https://xn--strae-oqa.example/d", false},
      {"a host with a ZWJ", "https://\u0915\u094d\u200d\u0937.example/d", "https://xn--11b2ezcw70k.example/d", false},
      {"a host of fillers", "https://a\u3164b.example/d",
       noASCIIForm + "libidn2 refuses it: string contains a disallowed character", true},
      {"a host with a ZWJ out of place", "https://a\u200db.example/d",
       noASCIIForm + "libidn2 refuses it: string contains a forbidden context-j character", true},
      {"a host that maps to a space", "https://auth.x\u00a0y/d",
       noASCIIForm + "its ASCII form \"auth.x y\" is no host name", true},
      {"longer than a link once escaped", longOnceEscaped, longEscaped, false},
      {"the longest link", longest, longest, false},
  };
  // With no time to poll, a link that is accepted leads straight to the timeout. So each case ends
  // in an error, and the kind of error tells whether the link was shown.
  settings_.OIDCMaxPollTime = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_ = std::make_shared<ScriptedDoer>();
    messages_.clear();
    json::Value answer = {{"device_code", "dc-1"}};
    // Leaves the member out altogether for the case without a link, which must read like an empty
    // one.
    if (c.link) answer["verification_uri_complete"] = *c.link;
    doer_->Queue(kDevice, 200, answer.dump());
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    if (c.refused) {
      EXPECT_THAT(got.error().Text(), MatchesRegex("parsing device code response: " + c.want));
      // The check comes before the callback: a refused link must not reach the user even in part.
      EXPECT_THAT(messages_, IsEmpty());
    } else {
      EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
      ASSERT_EQ(messages_.size(), 1u);
      // The line breaks on both sides make this an exact match of the link's line, so nothing may
      // follow the link.
      EXPECT_THAT(messages_[0], HasSubstr("\n\n  " + c.want + "\n\n"));
    }
    EXPECT_EQ(Polls(), 0u);
  }
}

// The set is taken only in tokens of their own kind, of a token's length:
// anything else ends the sign-in at the poll that brought it.
TEST_F(DeviceFlow, EachTokenIsHeldToTheRuleOfItsKind) {
  // The table of the refresh test again, here with the prefix of the sign-in.
  for (const auto& c : tokenRuleCases()) {
    SCOPED_TRACE(c.name);
    doer_ = std::make_shared<ScriptedDoer>();
    DeviceAnswer();
    TokenAnswer(200, c.answer.dump());
    // A second poll after a refused set would find this one, so ending at the first poll is really
    // tested.
    TokenAnswer(200, R"({"access_token":"never"})");
    auto got = Run();
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      // There is no older set to fall back on, so a token missing from the answer stays empty.
      EXPECT_EQ(*got, json::Decode<TokenSet>(c.answer.dump()).value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "the sign-in's tokens: " + c.err);
    }
    EXPECT_EQ(Polls(), 1u);
  }
}

// The limit is checked before the first wait, but after the message: the user sees the link and
// the sign-in ends with only the device request sent.
TEST_F(DeviceFlow, ZeroMaxPollTimeFailsWithoutPolling) {
  settings_.OIDCMaxPollTime = 0;
  DeviceAnswer();
  auto got = Run();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_THAT(messages_[0], HasSubstr("Waiting up to 0 minutes"));
  EXPECT_EQ(doer_->sent.size(), 1u);
  EXPECT_TRUE(time_.waits.empty());
}

TEST_F(DeviceFlow, DeviceCodeFailures) {
  struct Case {
    std::string name;
    // Run after the sender has been replaced. The lambdas reach it through the fixture, so they
    // fill the new one.
    std::function<void()> script;
    // Here the log text is compared as it stands, not as a pattern. Empty means that the error's
    // abort details are not looked at.
    std::string text, logPattern;
  };
  const std::string abortText = "failed to retrieve device verification code from auth provider";
  // Without a usable answer the user gets one fixed text and the log the cause. A 200 that does
  // not parse names the parse error instead. An interval given as text is such an error, although
  // null or a negative number is not.
  const std::vector<Case> cases = {
      {"status 500", [&] { doer_->Queue(kDevice, 500, "oops"); }, abortText,
       "device code request failed: HTTP 500: oops"},
      {"transport error", [&] { doer_->QueueError(kDevice, "dial tcp: refused"); }, abortText,
       "device code request failed: dial tcp: refused"},
      {"not JSON", [&] { doer_->Queue(kDevice, 200, "<html>"); }, "parsing device code response: .+", ""},
      {"interval not an integer", [&] { DeviceAnswer(R"(,"interval":"5")"); }, "parsing device code response: .+", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_ = std::make_shared<ScriptedDoer>();
    c.script();
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().Text(), MatchesRegex(c.text));
    if (!c.logPattern.empty()) {
      const auto& a = abortOf(got.error());
      EXPECT_EQ(a.Subject, "COULD NOT RETRIEVE TOKEN");
      EXPECT_EQ(a.LogMessage, c.logPattern);
    }
    EXPECT_EQ(Polls(), 0u);
  }
}

// No character of a link is a control or ASCII white space, and every one
// beyond ASCII is shown as the escapes a browser sends: white space,
// bidirectional embeddings, overrides, isolates and marks, other format
// characters (invisible), what has no glyph, letters of any script, marks
// and symbols. A control, or a byte of no UTF-8, is refused before the
// user is shown anything.
TEST_F(DeviceFlow, LinkControlsAreRefusedAndWhatLiesBeyondASCIIIsEscaped) {
  struct Case {
    std::string link;        // JSON string contents
    std::string err;         // after "verification_uri_complete "; empty: shown
    std::string shown = "";  // what follows the prefix in the link shown
  };
  // 21 bytes long, so each refused character stands at offset 21. The helpers below take the
  // offset from the prefix itself.
  const std::string prefix = "https://auth.x/d?c=AB";
  auto notPrintable = [&](const char* code) {
    return std::string("holds a character that is not printable (U+") + code + " at offset " +
           std::to_string(prefix.size()) + ")";
  };
  auto space = [&](const char* code) {
    return std::string("holds white space (U+") + code + " at offset " + std::to_string(prefix.size()) + ")";
  };
  // U+0085 lies among the C1 controls but is reported as white space. Escaping works byte by byte
  // on the UTF-8 form, so U+00A0 becomes %C2%A0 and a character of four bytes becomes four
  // escapes.
  const std::vector<Case> cases = {
      // C0, DEL and C1 controls
      {prefix + R"(\u001b[2J)", notPrintable("001B")},
      {prefix + R"(\u0007)", notPrintable("0007")},
      {prefix + R"(\b)", notPrintable("0008")},
      {prefix + R"(\u0000)", notPrintable("0000")},
      {prefix + "\x7f", notPrintable("007F")},
      {prefix + R"(\u0080)", notPrintable("0080")},
      {prefix + "\xc2\x9b", notPrintable("009B")},  // CSI, raw UTF-8
      {prefix + R"(\u009f)", notPrintable("009F")},
      // ASCII white space, the line breaks among it, and the C1 one
      {prefix + R"( x)", space("0020")},
      {prefix + R"(\r)", space("000D")},
      {prefix + R"(\n)", space("000A")},
      {prefix + R"(\t)", space("0009")},
      {prefix + R"(\u0085)", space("0085")},
      // white space beyond ASCII, escaped
      {prefix + R"(\u00a0)", "", "%C2%A0"},
      {prefix + R"(\u202f)", "", "%E2%80%AF"},
      {prefix + R"(\u3000)", "", "%E3%80%80"},
      {prefix + R"(\u2028)", "", "%E2%80%A8"},
      {prefix + R"(\u2029)", "", "%E2%80%A9"},
      // the bidirectional embeddings, overrides and isolates, which reorder
      // text, escaped
      {prefix + R"(\u202edcba\u202c)", "", "%E2%80%AEdcba%E2%80%AC"},
      {prefix + "\xe2\x80\xaa", "", "%E2%80%AA"},
      {prefix + R"(\u2066x\u2069)", "", "%E2%81%A6x%E2%81%A9"},
      // the marks, which move what stands beside them, escaped
      {prefix + R"(\u200ex)", "", "%E2%80%8Ex"},
      {prefix + R"(\u200fx)", "", "%E2%80%8Fx"},
      {prefix + R"(\u061cx)", "", "%D8%9Cx"},
      // other format characters, which show as nothing, escaped
      {prefix + R"(\u200b)", "", "%E2%80%8B"},
      {prefix + R"(\u00ad)", "", "%C2%AD"},
      {prefix + R"(\u206a)", "", "%E2%81%AA"},
      {prefix + R"(\ufeff)", "", "%EF%BB%BF"},
      {prefix + R"(\udb40\udc41)", "", "%F3%A0%81%81"},  // a tag
      // what has no glyph of its own: unassigned, private use, escaped
      {prefix + R"(\u2065)", "", "%E2%81%A5"},
      {prefix + R"(\ue000)", "", "%EE%80%80"},
      // bytes of no UTF-8, which the answer's reader gives as U+FFFD
      {prefix + "\xff", "is not UTF-8 text (at offset " + std::to_string(prefix.size()) + ")"},
      {prefix + "\xed\xa0\x80", "is not UTF-8 text (at offset " + std::to_string(prefix.size()) + ")"},
      {prefix + R"(\ud800)", "is not UTF-8 text (at offset " + std::to_string(prefix.size()) + ")"},
      // shown, ASCII as written, the rest escaped
      {prefix + "~|", "", "~|"},
      {prefix + "\u00e9t\u00e9", "", "%C3%A9t%C3%A9"},
      {prefix + "&name=\u05e9\u05dc\u05d5\u05dd", "", "&name=%D7%A9%D7%9C%D7%95%D7%9D"},
      {prefix + "\U0001f511", "", "%F0%9F%94%91"},
      {prefix + "e\xcc\x81", "", "e%CC%81"},  // a combining mark
  };
  // As in the link test above, no time to poll means that an accepted link ends in the timeout and
  // a refused one in the parse error.
  settings_.OIDCMaxPollTime = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    doer_ = std::make_shared<ScriptedDoer>();
    messages_.clear();
    // Joined by hand and not built as a JSON value, since the cases include bytes that are no
    // valid UTF-8 and escapes that must stay unresolved.
    doer_->Queue(kDevice, 200, R"({"device_code":"dc-1","verification_uri_complete":")" + c.link + R"("})");
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    if (!c.err.empty()) {
      EXPECT_EQ(got.error().Text(), "parsing device code response: verification_uri_complete " + c.err);
      EXPECT_THAT(messages_, IsEmpty());
    } else {
      EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
      ASSERT_EQ(messages_.size(), 1u);
      // The prefix must come out unchanged as well: only the part beyond ASCII is rewritten.
      EXPECT_THAT(messages_[0], HasSubstr("\n\n  " + prefix + c.shown + "\n\n"));
    }
    EXPECT_EQ(Polls(), 0u);
  }
}

// A null callback is allowed. The message then goes to the log, at a level above debug, because
// without it the user could not sign in.
TEST_F(DeviceFlow, MessageGoesToInfoLogWithoutCallback) {
  settings_.OIDCMaxPollTime = 0;
  DeviceAnswer();
  LogCapture logs;
  auto got = FetchAuthTokens(ctx_, settings_, doer_, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(logs.All(), HasSubstr("INFO To complete login, please open the following link"));
}

TEST_F(DeviceFlow, ContextEndingDuringRequestWins) {
  // Ctrl-C during the device request or a poll is told as such, not as
  // the provider's failing; the limit has passed when the poll fails.
  for (const bool duringPoll : {false, true}) {
    SCOPED_TRACE(duringPoll ? "poll" : "device request");
    doer_ = std::make_shared<ScriptedDoer>();
    // With an interval of 5 as well, the poll goes out at 4 seconds, a second before the limit.
    settings_.OIDCMaxPollTime = 5;
    if (duringPoll) DeviceAnswer();
    // A new context for each round, since the round before has canceled its own.
    ctx_ = Context::Background().WithCancel();
    // Ends the context while the request is in flight and then fails as a canceled transport
    // would. The sign-in must return the cancellation itself, without a prefix and without the
    // timeout's text.
    doer_->Queue(duringPoll ? kToken : kDevice, [this](const Context&) -> Expected<http::Response> {
      ctx_.Cancel();
      return Fail(Context::CanceledError());
    });
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "context canceled");
    EXPECT_EQ(Polls(), duringPoll ? 1u : 0u);
  }
}

// A wait that ends while the provider is down or out of reach says so: the
// user who did sign in in the browser is not told that they were too slow.
TEST_F(DeviceFlow, TheLimitNamesAProviderThatStoppedAnswering) {
  const std::string plain = "login process was not completed in time, please try again";
  const std::string pending = R"({"error":"authorization_pending"})";
  struct Case {
    std::string name;
    // Polls go out at 1 and at 1.6 seconds: the second wait would end on the limit and is cut to a
    // fifth of it before the end.
    std::function<void()> polls;  // the two of a 2-second limit
    std::string text;
  };
  // Only the last poll counts. A 503 followed by a pending answer gives the plain text, since the
  // provider had come back, and a 404 page is not taken for an outage.
  const std::vector<Case> cases = {
      {"unreachable",
       [&] {
         TokenAnswer(400, pending);
         doer_->QueueError(kToken, "Couldn't connect to server");
       },
       plain + " (the last poll of the identity provider failed: Couldn't connect to server)"},
      {"answering 503",
       [&] {
         TokenAnswer(400, pending);
         TokenAnswer(503, "<html>down</html>");
       },
       plain + " (the last poll of the identity provider failed: HTTP 503: <html>down</html>)"},
      {"back to pending",
       [&] {
         TokenAnswer(503, "<html>down</html>");
         TokenAnswer(400, pending);
       },
       plain},
      {"a page that is no OAuth answer",
       [&] {
         TokenAnswer(400, pending);
         TokenAnswer(404, "<html>not here</html>");
       },
       plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_ = std::make_shared<ScriptedDoer>();
    settings_.OIDCMaxPollTime = 2;
    DeviceAnswer(R"(,"interval":1)");
    // Fills the sender made for this case, so it has to run after the replacement and before the
    // sign-in.
    c.polls();
    auto got = Run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
    EXPECT_EQ(abortOf(got.error()).Subject, "Timed out");
    EXPECT_EQ(Polls(), 2u);
  }
}

// The one sign-in here without virtual time: it shows that a real wait is broken off by a cancel
// and not slept through.
TEST(DeviceFlowRealWait, CancelDuringWaitEndsWithCancellation) {
  auto doer = std::make_shared<ScriptedDoer>();
  doer->Queue("https://auth.corvane.localhost/realms/corvane/device", 200,
              R"({"device_code":"d","verification_uri_complete":"https://auth.x/d","interval":30})");
  Context ctx = Context::Background().WithCancel();
  // The context is captured by copy. Copies share one state, so canceling this one ends the
  // context the sign-in holds.
  std::thread canceller([ctx] {
    // Gives the sign-in time to get its device code and enter the 30-second wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto got = FetchAuthTokens(ctx, testSettings(), doer, [](const std::string&) {});
  // Before the assertions, as a failing one would return while the thread is still joinable and so
  // end the process.
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "context canceled");
  EXPECT_TRUE(got.error().Has<ContextCanceled>());
  // Well below the 30-second interval, and generous enough for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_EQ(doer->sent.size(), 1u);  // no poll before the first interval
}

}  // namespace
}  // namespace zrk::auth
