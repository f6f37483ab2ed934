/*
 * Runs the REST client against a fake HTTP server and checks what goes over the wire, what comes
 * back and what is logged. A typical test queues answers with On, builds a client from settings
 * and a persona, makes a call and then reads the recorded requests. Answers queued for one method
 * and path are served in the order they were added, so a refusal followed by a success plays out a
 * retry. Client and test hold the same persona, so a token refresh shows up in the persona after
 * the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/client/tests/support.hpp"

namespace zrk::client {
namespace {

using namespace std::chrono_literals;
using testkit::PersonaWith;
using testsupport::JWT;
using testsupport::kTokenPath;
using testsupport::LogCapture;
using zrk::testkit::Answer;
using zrk::testkit::RecordedRequest;

class RestClientTest : public testsupport::ClientTest {
 protected:
  // A refresh grant that answers with `access` and a new refresh token.
  void RefreshAnswers(const std::string& access) {
    // The token is pasted into the JSON unescaped, so `access` must not contain quotes or
    // backslashes; the JWTs passed here have neither.
    Fake().On("POST", kTokenPath,
              Answer{.status = 200, .body = R"({"access_token":")" + access + R"(","refresh_token":"r2"})"});
  }
};

TEST_F(RestClientTest, NewRestClientDerivesBaseAndRunsOptionsInOrder) {
  std::vector<int> order;
  auto c = NewRestClient(settings, nullptr,
                         {[&](RestClient& r) {
                            order.push_back(1);
                            r.Timeout = 5s;
                          },
                          [&](RestClient& r) {
                            order.push_back(2);
                            EXPECT_EQ(r.Timeout, 5s);  // sees the earlier option's change
                          }});
  EXPECT_EQ(c.BaseURL, apis);
  EXPECT_EQ(c.Settings, settings);
  EXPECT_EQ(c.Timeout, 5s);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Without options the timeout is 30 seconds, so the 5s above can only have come from the option.
  EXPECT_EQ(NewRestClient(settings, nullptr).Timeout, 30s);
}

TEST_F(RestClientTest, TimeoutFromAnOptionBoundsTheRequest) {
  // The answer takes ten times as long as the 300ms limit, which leaves a slow machine ample room
  // before the result could flip.
  Fake().On("GET", "/slow", Answer{.status = 200, .body = "{}", .delay = 3s});
  auto c = NewRestClient(settings, nullptr, {[](RestClient& r) { r.Timeout = 300ms; }});
  auto got = c.Get(ctx, "/slow");
  ASSERT_FALSE(got);
  // Only the prefix is compared, because the rest of the text describes the timeout itself and is
  // not fixed here.
  EXPECT_TRUE(got.error().Text().starts_with("request failed for GET " + apis + "/slow: ")) << got.error().Text();
}

TEST_F(RestClientTest, HeadersOfEveryAttempt) {
  struct Case {
    const char* name;
    auth::PersonaPtr persona;
    // nullopt means that the header must be absent, not merely empty.
    std::optional<std::string> authorization;
  };
  const std::string token = JWT(1h);
  const Case cases[] = {
      {"persona with token", PersonaWith(token), "Bearer " + token},
      {"no persona", nullptr, std::nullopt},
      {"empty access token", PersonaWith(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().On("GET", "/h", Answer{.status = 200, .body = "{}"});
    auto rest = NewRestClient(settings, c.persona);
    ASSERT_TRUE(rest.Get(ctx, "/h"));
    auto reqs = Fake().RequestsTo("/h");
    ASSERT_FALSE(reqs.empty());
    // All cases share one server and its request list keeps growing, so the last entry is the one
    // this case sent.
    const auto& r = reqs.back();
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");  // also without a body
    EXPECT_EQ(r.Header("User-Agent"), "CorvaneRestApiClient/1.0");
    EXPECT_EQ(r.Header("Authorization"), c.authorization);
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(RestClientTest, ShortFormsSendTheirMethodAndBody) {
  auto rest = NewRestClient(settings, PersonaWith(JWT(1h)));
  const json::Value body = {{"name", "n1"}, {"size", 3}};
  struct Case {
    std::string method;
    std::function<Expected<std::string>()> call;
    std::string wantBody;
  };
  // The lambdas hold references to `rest` and `body`, so the table must not outlive this scope.
  const Case cases[] = {
      {"GET", [&] { return rest.Get(ctx, "/r?page=2"); }, ""},
      {"DELETE", [&] { return rest.Delete(ctx, "/r?page=2"); }, ""},
      {"POST", [&] { return rest.Post(ctx, "/r?page=2", body); }, R"({"name":"n1","size":3})"},
      {"PUT", [&] { return rest.Put(ctx, "/r?page=2", body); }, R"({"name":"n1","size":3})"},
      {"PATCH", [&] { return rest.Patch(ctx, "/r?page=2", body); }, R"({"name":"n1","size":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Fake().On(c.method, "/r", Answer{.status = 200, .body = R"({"ok":true})"});
    auto got = c.call();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, R"({"ok":true})");
    // The fake matches on the bare path "/r" and records "page=2" separately, which is why the
    // lookup leaves the query out.
    auto r = Fake().RequestsTo("/r").back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.query, "page=2");  // the path is appended as text, query included
    EXPECT_EQ(r.body, c.wantBody);
  }
}

TEST_F(RestClientTest, StatusesBelow400AreSuccessOthersFailWithFixedText) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> wantBody;   // success
    std::optional<std::string> wantError;  // failure
  };
  // 401 and 403 are missing on purpose: they start a token refresh and are covered by
  // RefusedTokenIsRefreshedOnceAndTheRequestRepeatedOnce. The 302 row fixes the upper side of
  // success, the 400 row the first failure.
  const Case cases[] = {
      {200, R"({"a":1})", R"({"a":1})", std::nullopt},
      {204, "", "", std::nullopt},
      {302, "moved", "moved", std::nullopt},
      {400, "bad input", std::nullopt, "HTTP 400 from GET " + apis + "/s: bad input"},
      {404, R"({"detail":"nope"})", std::nullopt, "HTTP 404 from GET " + apis + R"(/s: {"detail":"nope"})"},
      {500, "", std::nullopt, "HTTP 500 from GET " + apis + "/s: "},
  };
  auto rest = NewRestClient(settings, PersonaWith(JWT(1h)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A 302 without Location is not followed; it reaches the client as is.
    Fake().On("GET", "/s", Answer{.status = c.status, .body = c.body});
    auto got = rest.Get(ctx, "/s");
    if (c.wantBody) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.wantBody);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), *c.wantError);
      // Callers tell refusals apart by this payload, also under a wrapping phrase.
      const auto* st = Error::Wrap("listing things", got.error()).Find<HTTPStatusError>();
      ASSERT_NE(st, nullptr);
      EXPECT_EQ(st->Status, c.status);
      EXPECT_EQ(st->Body, c.body);
    }
  }
}

TEST_F(RestClientTest, RefusedTokenIsRefreshedOnceAndTheRequestRepeatedOnce) {
  // One row scripts a whole exchange: the first answer, whether a refresh can be tried and
  // succeeds, and the second answer if one is due.
  struct Case {
    const char* name;
    int first;
    bool refreshToken;
    bool refreshWorks;
    int second;               // 0: no second attempt expected
    const char* failingBody;  // the answer whose status becomes the error; null: success
  };
  const std::string old = JWT(1h, "old");
  const std::string fresh = JWT(1h, "new");
  const Case cases[] = {
      {"401 then 200", 401, true, true, 200, nullptr},
      {"403 then 200", 403, true, true, 200, nullptr},
      {"401 twice: never a third attempt", 401, true, true, 401, "second"},
      {"403 then 403", 403, true, true, 403, "second"},
      {"403 without refresh token", 403, false, false, 0, "first"},
      {"401 and the refresh fails", 401, true, false, 0, "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, because the "third" answer stays queued when all goes well
    // and would otherwise be served to the next case.
    zrk::testkit::FakeServer fake;
    ASSERT_TRUE(fake.Start());
    testsupport::DropIdleConnections drop;
    const std::string base = fake.Url("apis.corvane.localhost");
    fake.On("POST", "/x", Answer{.status = c.first, .body = "first"});
    // Queued only when a retry is due. In the "401 twice" row the queue is 401 "first", 401
    // "second", 200 "third", so a client that retried without limit would return "third" and fail
    // the checks below.
    if (c.second) fake.On("POST", "/x", Answer{.status = c.second, .body = "second"});
    fake.On("POST", "/x", Answer{.status = 200, .body = "third"});  // must never be asked for
    if (c.refreshWorks) {
      fake.On("POST", kTokenPath,
              Answer{.status = 200, .body = R"({"access_token":")" + fresh + R"(","refresh_token":"r2"})"});
    } else {
      fake.On("POST", kTokenPath, Answer{.status = 400, .body = R"({"error":"invalid_grant"})"});
    }

    LogCapture logs;
    auto persona = PersonaWith(old, c.refreshToken ? "r1" : "");
    auto rest = NewRestClient(testsupport::SettingsFor(fake), persona);
    auto got = rest.Post(ctx, "/x", json::Value{{"k", "v"}});

    std::vector<RecordedRequest> api, grants;
    // The conditional yields a reference to one of the two vectors, so every request that is not
    // for "/x" counts as a grant, and an unexpected call would upset the count.
    for (auto& r : fake.Requests()) (r.path == "/x" ? api : grants).push_back(r);
    const size_t wantAttempts = c.second ? 2 : 1;
    ASSERT_EQ(api.size(), wantAttempts);
    // A grant is asked for exactly once when there is a refresh token, even if it fails or the
    // retry is refused again; without a refresh token the endpoint is not contacted.
    EXPECT_EQ(grants.size(), c.refreshToken ? 1u : 0u);
    EXPECT_EQ(api[0].Header("Authorization"), "Bearer " + old);
    if (wantAttempts == 2) {
      EXPECT_EQ(api[1].Header("Authorization"), "Bearer " + fresh);
      // The retry must carry the same body as the first attempt, so the encoded body has to
      // outlive the first send.
      EXPECT_EQ(api[1].body, api[0].body);
      EXPECT_EQ(api[1].body, R"({"k":"v"})");
    }
    if (c.failingBody) {
      ASSERT_FALSE(got);
      // Compared as string_view because comparing the char pointers would compare addresses. For
      // "403 then 403" the body is "second", so the status comes from the second answer; when the
      // refresh fails it is "first", and the caller sees the original refusal instead of the
      // grant's error.
      const int status = std::string_view(c.failingBody) == "first" ? c.first : c.second;
      EXPECT_EQ(got.error().Text(), fmt::format("HTTP {} from POST {}/x: {}", status, base, c.failingBody));
      ASSERT_NE(got.error().Find<HTTPStatusError>(), nullptr);
      EXPECT_EQ(got.error().Find<HTTPStatusError>()->Status, status);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, "second");
    }
    // The persona keeps what the last successful refresh gave it.
    EXPECT_EQ(persona->Tokens.AccessToken, c.refreshWorks ? fresh : old);
    // One entry per call, not per refusal: a refused second attempt adds none, while a missing
    // refresh token still leaves this one.
    EXPECT_EQ(logs.With("DEBUG authentication error, attempting token refresh status=").size(), 1u);
    EXPECT_EQ(logs.With("ERROR failed to refresh token").size(), c.refreshToken && !c.refreshWorks ? 1u : 0u);
  }
}

TEST_F(RestClientTest, RefreshGrantCarriesThePersonasRefreshToken) {
  Fake().On("GET", "/x", Answer{.status = 401, .body = "no"});
  Fake().On("GET", "/x", Answer{.status = 200, .body = "yes"});
  const std::string fresh = JWT(1h, "new");
  RefreshAnswers(fresh);
  auto persona = PersonaWith(JWT(1h, "old"), "r1");
  persona->Tokens.IDToken = "id1";
  auto rest = NewRestClient(settings, persona);
  ASSERT_TRUE(rest.Get(ctx, "/x"));

  auto grants = Fake().RequestsTo(kTokenPath);
  ASSERT_EQ(grants.size(), 1u);
  // The form fields come in alphabetical order, and the client id is the one that SettingsFor puts
  // into the settings.
  EXPECT_EQ(grants[0].body, "client_id=zrk-cli&grant_type=refresh_token&refresh_token=r1");
  // The whole token set is replaced; what the answer leaves out is kept.
  EXPECT_EQ(persona->Tokens, (auth::TokenSet{fresh, "r2", "id1"}));
}

TEST_F(RestClientTest, ExpiringTokenIsRefreshedBeforeTheFirstAttempt) {
  Fake().On("GET", "/x", Answer{.status = 200, .body = "ok"});
  const std::string fresh = JWT(1h, "new");
  RefreshAnswers(fresh);
  LogCapture logs;
  // With 299 seconds left the token counts as expiring, while FreshTokenIsNotRefreshed shows that
  // 301 seconds does not, so the two tests pin the limit to within two seconds. Changing the
  // client's margin means changing both numbers.
  auto persona = PersonaWith(JWT(299s, "old"), "r1");
  auto rest = NewRestClient(settings, persona);
  ASSERT_TRUE(rest.Get(ctx, "/x"));
  auto api = Fake().RequestsTo("/x");
  // A single request proves that the refresh came first; a refresh after a refusal would have left
  // two.
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].Header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(persona->Tokens.AccessToken, fresh);
  EXPECT_FALSE(logs.With("DEBUG successfully refreshed access token").empty());
}

TEST_F(RestClientTest, FailedEarlyRefreshIsLoggedAndTheOldTokenStillSent) {
  Fake().On("GET", "/x", Answer{.status = 200, .body = "ok"});
  // The early refresh is only an attempt: its failure is logged, and the request still goes out
  // and succeeds, since the old token has 100 seconds left.
  Fake().On("POST", kTokenPath, Answer{.status = 400, .body = "denied"});
  LogCapture logs;
  const std::string old = JWT(100s, "old");
  auto persona = PersonaWith(old, "r1");
  auto rest = NewRestClient(settings, persona);
  auto got = rest.Get(ctx, "/x");
  ASSERT_TRUE(got) << got.error().Text();
  auto api = Fake().RequestsTo("/x");
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].Header("Authorization"), "Bearer " + old);
  EXPECT_EQ(persona->Tokens.AccessToken, old);
  auto errs = logs.With("ERROR failed to refresh token");
  // Exactly one entry, so the failed refresh is neither repeated nor logged twice within the call.
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].find("error="), std::string::npos);
}

TEST_F(RestClientTest, FreshTokenIsNotRefreshed) {
  Fake().On("GET", "/x", Answer{.status = 200, .body = "ok"});
  auto persona = PersonaWith(JWT(301s), "r1");
  auto rest = NewRestClient(settings, persona);
  ASSERT_TRUE(rest.Get(ctx, "/x"));
  EXPECT_TRUE(Fake().RequestsTo(kTokenPath).empty());
}

TEST_F(RestClientTest, UnencodableBodyFailsBeforeSending) {
  auto rest = NewRestClient(settings, PersonaWith(JWT(1h)));
  // JSON has no form for NaN, so encoding fails and the error names the encoding step.
  auto got = rest.Post(ctx, "/x", json::Value{{"v", std::numeric_limits<double>::quiet_NaN()}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "marshaling request body: json: unsupported value: NaN");
  // The count covers the whole server, so no token request was sent either.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(RestClientTest, URLThatCannotBeParsedFailsBeforeSending) {
  // The first address holds a control character; the hex escape ends after "01" because "h" is not
  // a hex digit. The second has a port that is not a number.
  for (const char* web : {"https://app.bad\x01host", "https://app.example.com:80x"}) {
    SCOPED_TRACE(web);
    // Works on a copy so that the fixture's settings stay valid for the next round.
    config::Settings bad = settings;
    bad.CorvaneURL = web;
    auto rest = NewRestClient(bad, PersonaWith(JWT(1h)));
    auto got = rest.Get(ctx, "/x");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with("creating request: ")) << got.error().Text();
  }
}

TEST_F(RestClientTest, TransportFailureNamesMethodAndURL) {
  auto cancelled = ctx.WithCancel();
  // Cancelled before the call, so the outcome does not depend on timing; the fixture's own `ctx`
  // is passed to nothing here.
  cancelled.Cancel();
  auto rest = NewRestClient(settings, PersonaWith(JWT(1h)));
  auto got = rest.Delete(cancelled, "/gone");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "request failed for DELETE " + apis + "/gone: context canceled");
  // The cause stays reachable by type, so callers can tell a cancelled call from a network failure
  // without reading the text.
  EXPECT_TRUE(got.error().Has<ContextCanceled>());
}

TEST_F(RestClientTest, CloseLeavesTheClientUsable) {
  Fake().On("GET", "/x", Answer{.status = 200, .body = "1"});
  Fake().On("GET", "/x", Answer{.status = 200, .body = "2"});
  auto rest = NewRestClient(settings, nullptr);
  // value_or turns a failed call into an empty string, which then fails the comparison. The two
  // bodies differ, so "2" after Close can only come from a second request.
  ASSERT_EQ(rest.Get(ctx, "/x").value_or(""), "1");
  rest.Close();
  ASSERT_EQ(rest.Get(ctx, "/x").value_or(""), "2");
}

}  // namespace
}  // namespace zrk::client
