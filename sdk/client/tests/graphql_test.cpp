/*
 * Tests the GraphQL client against a fake HTTP server: a query goes out as a JSON POST, and the
 * result is the data member of the answer or an error. A call first checks the persona and its
 * access token, refreshing one that is close to its end, then sends, and on a 401 or 403 refreshes
 * and repeats once. The larger table tests start a new server per case, so that queued answers and
 * request counts do not mix. The time-out comes from the process's environment, so tests set it
 * through a guard that restores it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "sdk/client/graphql.hpp"
#include "sdk/client/tests/support.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::client {
namespace {

using namespace std::chrono_literals;
using testkit::PersonaWith;
using testsupport::JWT;
using testsupport::kTokenPath;
using testsupport::LogCapture;
using zrk::testkit::Answer;
using zrk::testkit::RecordedRequest;

// Sets or unsets ZRK_GQL_TIMEOUT for one scope.
class GqlTimeoutEnv {
 public:
  // Null unsets the variable, while an empty string sets it to nothing; the table below needs
  // both. The old text is copied because a later setenv may make the pointer from getenv invalid.
  // The environment belongs to the process, so no other thread should read it meanwhile.
  explicit GqlTimeoutEnv(const char* value) {
    if (const char* old = std::getenv("ZRK_GQL_TIMEOUT")) saved_ = old;
    if (value)
      setenv("ZRK_GQL_TIMEOUT", value, 1);
    else
      unsetenv("ZRK_GQL_TIMEOUT");
  }
  // Puts the variable back as it was, unset included, so that guards may follow or enclose each
  // other.
  ~GqlTimeoutEnv() {
    if (saved_)
      setenv("ZRK_GQL_TIMEOUT", saved_->c_str(), 1);
    else
      unsetenv("ZRK_GQL_TIMEOUT");
  }

 private:
  std::optional<std::string> saved_;
};

// A leading plus is taken, so +120 gives 120 seconds, but a leading space, a fraction or trailing
// text sends the whole value to the default of 60. The value of twenty nines fits no 64-bit
// integer and also gives 60. The last two do fit, but are over the limit and come back as
// kMaxDuration.
TEST(GqlTimeout, WholePositiveSecondsElseSixty) {
  struct Case {
    const char* env;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {nullptr, 60s},
      {"0", 60s},
      {"-5", 60s},
      {"1.5", 60s},
      {"abc", 60s},
      {"", 60s},
      {"12x", 60s},
      {"120", 120s},
      {"90", 90s},
      {"1", 1s},
      {"+120", 120s},
      {" 120", 60s},
      {"99999999999999999999", 60s},
      {"9300000000", kMaxDuration},
      {"9223372036854775807", kMaxDuration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    GqlTimeoutEnv env(c.env);
    EXPECT_EQ(gqlTimeout(), c.want);
  }
}

class GraphQLClientTest : public testsupport::ClientTest {
 protected:
  void RefreshAnswers(const std::string& access) {
    Fake().On("POST", kTokenPath, Answer{.status = 200, .body = R"({"access_token":")" + access + R"("})"});
  }
};

// The guard comes before the client, since the client takes its time-out when it is made. The
// persona is shared and not copied, as comparing the pointers shows, so a refresh by the client is
// seen by its other holders.
TEST_F(GraphQLClientTest, ConstructorsSetURLAndTimeout) {
  GqlTimeoutEnv env("120");
  auto persona = PersonaWith("t");
  auto c = NewGraphQLClient(settings, persona, "/teams/graphql");
  EXPECT_EQ(c.URL, Fake().Url("apis.corvane.localhost") + "/teams/graphql");
  EXPECT_EQ(c.Persona, persona);
  EXPECT_EQ(c.Settings, settings);
  EXPECT_EQ(c.Timeout, 120s);
  EXPECT_EQ(NewClusterGraphQLClient(settings, persona).URL, Fake().Url("apis.corvane.localhost") + "/cluster/graphql");
}

TEST_F(GraphQLClientTest, ExecutePostsQueryAndVariablesAndReturnsData) {
  Fake().On("POST", "/cluster/graphql", Answer{.status = 200, .body = R"({"data":{"clusters":[{"name":"c1"}]}})"});
  const std::string token = JWT(1h);
  auto c = NewClusterGraphQLClient(settings, PersonaWith(token));
  auto got = c.Execute(ctx, "query Q($n: String!) { clusters(name: $n) { name } }", json::Value{{"n", "c1"}});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (json::Value{{"clusters", json::Value::array({json::Value{{"name", "c1"}}})}}));

  auto reqs = Fake().RequestsTo("/cluster/graphql");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + token);
  // Compared as text, so the order of the keys and the lack of spaces count as well.
  EXPECT_EQ(reqs[0].body, R"({"query":"query Q($n: String!) { clusters(name: $n) { name } }","variables":{"n":"c1"}})");
}

// A time-out beyond the clock's range still lets the query through.
TEST_F(GraphQLClientTest, HugeTimeoutIsHeldToTheLimit) {
  // Both values are cut to kMaxDuration. A deadline worked out from an uncut value could overflow
  // and end the call at once; a normal answer shows that it does not.
  for (const char* value : {"9300000000", "9223372036854775807"}) {
    SCOPED_TRACE(value);
    GqlTimeoutEnv env(value);
    Fake().On("POST", "/cluster/graphql", Answer{.status = 200, .body = R"({"data":{"ok":true}})"});
    auto c = NewClusterGraphQLClient(settings, PersonaWith(JWT(1h)));
    auto got = c.Execute(ctx, "query { ok }", json::Value::object());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, (json::Value{{"ok", true}}));
  }
}

TEST_F(GraphQLClientTest, EmptyVariablesAreLeftOut) {
  Fake().On("POST", "/teams/graphql", Answer{.status = 200, .body = R"({"data":{}})"});
  auto c = NewGraphQLClient(settings, PersonaWith(JWT(1h)), "/teams/graphql");
  ASSERT_TRUE(c.Execute(ctx, "{ teams { id } }"));
  ASSERT_EQ(Fake().RequestsTo("/teams/graphql").size(), 1u);
  EXPECT_EQ(Fake().RequestsTo("/teams/graphql")[0].body, R"({"query":"{ teams { id } }"})");
}

// Each answer is asked for twice, by Execute, which returns the tree, and by ExecuteData, which
// returns the data's text. Both must agree on the result or on the error's text, save in the case
// with a small allowance, where Execute alone fails.
TEST_F(GraphQLClientTest, AnswersAndTheirResults) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<json::Value> want;
    std::string wantErrorPrefix;  // exact text when it does not end in ": "
    std::size_t allowance = 0;    // of the decodes' budget, in place of the module's
  };
  // 200,000 nodes of one short member: a tree of them takes more than eight
  // times their text, within the allowance. Refused with next to none, where
  // the answer's text and its data's, read in one scope, each add their times.
  std::string nodes = R"({"data":{"teams":{"edges":[)";
  // Every edge but the first brings its own comma. One is 21 characters long, 22 with the comma,
  // so the text comes to about 4.4 million characters.
  for (int i = 0; i < 200000; ++i) nodes += i ? R"(,{"node":{"name":"n"}})" : R"({"node":{"name":"n"}})";
  nodes += "]}}}";
  json::Value edges = json::Value::array();
  // The same edges built by hand, so the decoded tree is compared with one that went through no
  // parser.
  for (int i = 0; i < 200000; ++i) edges.push_back({{"node", {{"name", "n"}}}});
  const json::Value teams = {{"teams", {{"edges", std::move(edges)}}}};
  const Case cases[] = {
      {"data object", 200, R"({"data":{"a":1}})", json::Value{{"a", 1.0}}, ""},
      {"null data gives an empty result", 200, R"({"data":null})", json::Value::object(), ""},
      {"errors win over data", 200, R"({"data":{"a":1},"errors":[{"message":"a"},{"message":"b"}]})", std::nullopt,
       "GraphQL errors: [a b]"},
      {"one error", 200, R"({"errors":[{"message":"not allowed","path":["x"]}]})", std::nullopt,
       "GraphQL errors: [not allowed]"},
      {"empty errors list is no error", 200, R"({"data":{"a":"x"},"errors":[]})", json::Value{{"a", "x"}}, ""},
      {"missing data", 200, R"({})", std::nullopt, "parsing GraphQL data: "},
      {"data not an object", 200, R"({"data":[1,2]})", std::nullopt, "parsing GraphQL data: "},
      {"body not JSON", 200, "<html>", std::nullopt, "parsing GraphQL response: "},
      {"data of many short records", 200, nodes, teams, ""},
      {"data whose tree would take far more than its text", 200, nodes, std::nullopt,
       "parsing GraphQL data: json: decoding 8.0 MiB of JSON would take more than 67.1 MiB of memory", 1 << 10},
      {"server error, no retry", 500, "boom", std::nullopt, "GraphQL server error: HTTP 500: boom"},
      {"other status", 502, "bad gateway", std::nullopt, "GraphQL server error: HTTP 502: bad gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrk::testkit::FakeServer fake;
    ASSERT_TRUE(fake.Start());
    testsupport::DropIdleConnections drop;
    fake.On("POST", "/g", Answer{.status = c.status, .body = c.body});
    auto client = NewGraphQLClient(testsupport::SettingsFor(fake), PersonaWith(JWT(1h), "r1"), "/g");
    // The scope is open during Execute only: it is closed before ExecuteData runs, which therefore
    // works under the ordinary allowance. A case with an allowance of 0 opens no scope at all.
    std::optional<json::DecodeScope> budget;
    if (c.allowance) budget.emplace(c.allowance);
    auto got = client.Execute(ctx, "{ x }");
    budget.reset();
    EXPECT_EQ(fake.RequestCount(), 1u);
    // The data's text is refused as the data is, save the tree it would make
    // (read apart from it, a long data's tree is not made at all).
    fake.On("POST", "/g", Answer{.status = c.status, .body = c.body});
    auto text = client.ExecuteData(ctx, "{ x }");
    // In the allowance case got is an error, but the text must still come and parse, hence the
    // second condition.
    if (got || c.allowance) {
      ASSERT_TRUE(text) << text.error().Text();
      auto data = json::Parse(*text);
      ASSERT_TRUE(data);
      if (got) {
        // For null data Execute gives an empty object while the text may be null, so the two are
        // brought to the same form first.
        EXPECT_EQ(data->is_null() ? json::Value::object() : *data, *got);
      }
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().Text(), got.error().Text());
    }
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
      continue;
    }
    ASSERT_FALSE(got);
    // A prefix ending in a colon and a space stands for an error whose detail comes from the
    // decoder; some detail must then follow. Other texts are compared whole.
    if (c.wantErrorPrefix.ends_with(": ")) {
      EXPECT_TRUE(got.error().Text().starts_with(c.wantErrorPrefix)) << got.error().Text();
      EXPECT_GT(got.error().Text().size(), c.wantErrorPrefix.size());
    } else {
      EXPECT_EQ(got.error().Text(), c.wantErrorPrefix);
    }
    EXPECT_FALSE(corvaneerr::IsAuthenticationError(got.error()));
  }
}

// A call refreshes at most once after a refusal, so a second refusal is final and its status is
// the one reported: 401 then 403 gives 403. If the refresh fails there is no repeat, and the first
// status is reported.
TEST_F(GraphQLClientTest, AuthFailureIsRefreshedOnceAndRepeatedOnce) {
  struct Case {
    const char* name;
    int first;
    bool refreshWorks;
    int second;  // 0: no second attempt
    std::optional<int> wantAuthStatus;
  };
  const Case cases[] = {
      {"403 then 200", 403, true, 200, std::nullopt},
      {"401 then 200", 401, true, 200, std::nullopt},
      {"403 twice", 403, true, 403, 403},
      {"401 then 403", 401, true, 403, 403},
      {"refresh fails: first error", 401, false, 0, 401},
  };
  const std::string old = JWT(1h, "old");
  const std::string fresh = JWT(1h, "new");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrk::testkit::FakeServer fake;
    ASSERT_TRUE(fake.Start());
    testsupport::DropIdleConnections drop;
    fake.On("POST", "/g", Answer{.status = c.first, .body = "denied"});
    if (c.second) fake.On("POST", "/g", Answer{.status = c.second, .body = R"({"data":{"ok":true}})"});
    // A third attempt, or a repeat after a failed refresh, would use up this answer and show in
    // the count.
    fake.On("POST", "/g", Answer{.status = 200, .body = R"({"data":{"third":true}})"});
    if (c.refreshWorks) {
      fake.On("POST", kTokenPath, Answer{.status = 200, .body = R"({"access_token":")" + fresh + R"("})"});
    } else {
      fake.On("POST", kTokenPath, Answer{.status = 401, .body = "no"});
    }
    LogCapture logs;
    auto persona = PersonaWith(old, "r1");
    auto client = NewGraphQLClient(testsupport::SettingsFor(fake), persona, "/g");
    auto got = client.Execute(ctx, "{ x }");

    // The token endpoint is on the same server, so its requests are sorted out before counting.
    std::vector<RecordedRequest> api;
    for (auto& r : fake.Requests())
      if (r.path == "/g") api.push_back(r);
    ASSERT_EQ(api.size(), c.second ? 2u : 1u);
    EXPECT_EQ(api[0].Header("Authorization"), "Bearer " + old);
    if (c.second) {
      EXPECT_EQ(api[1].Header("Authorization"), "Bearer " + fresh);
    }
    // The new token is written into the shared persona; a failed refresh leaves the old one in
    // place.
    EXPECT_EQ(persona->Tokens.AccessToken, c.refreshWorks ? fresh : old);
    EXPECT_EQ(logs.With("DEBUG auth error in GraphQL, attempting token refresh").size(), 1u);
    if (c.wantAuthStatus) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), fmt::format("authentication failed: HTTP {}", *c.wantAuthStatus));
      ASSERT_TRUE(corvaneerr::IsAuthenticationError(got.error()));
      auto* payload = got.error().Find<corvaneerr::AuthenticationError>();
      ASSERT_NE(payload, nullptr);
      EXPECT_EQ(payload->Subject, "Authentication Failed");
      // The log message is the body of the refusal that is returned.
      EXPECT_EQ(payload->LogMessage, c.second ? R"({"data":{"ok":true}})" : "denied");
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, (json::Value{{"ok", true}}));
    }
  }
}

TEST_F(GraphQLClientTest, AuthFailureWithoutSettingsIsNotRetried) {
  Fake().On("POST", "/g", Answer{.status = 401, .body = "denied"});
  auto client = NewGraphQLClient(settings, PersonaWith(JWT(1h), "r1"), "/g");
  // The persona has a refresh token, so the missing settings alone stop the refresh.
  client.Settings.reset();
  auto got = client.Execute(ctx, "{ x }");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "authentication failed: HTTP 401");
  EXPECT_EQ(Fake().RequestCount(), 1u);  // no refresh grant, no repeat
}

// Here the settings are present but the refresh token is empty, so no grant is sent: the one
// request counted is the query.
TEST_F(GraphQLClientTest, AuthFailureWithEmptyRefreshTokenFailsWithTheFirstError) {
  Fake().On("POST", "/g", Answer{.status = 403, .body = "denied"});
  auto client = NewGraphQLClient(settings, PersonaWith(JWT(1h)), "/g");
  auto got = client.Execute(ctx, "{ x }");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "authentication failed: HTTP 403");
  EXPECT_EQ(Fake().RequestCount(), 1u);
}

// The checks run in order: persona, access token present, token not near its end. An empty token
// is not refreshed though r1 would allow it, and a token that is no JWT counts as expired. With
// 299 seconds left a refresh is called for, with one hour it is not. If that refresh cannot be
// done the call fails without sending, even though the token has those 299 seconds left.
TEST_F(GraphQLClientTest, CheckBeforeSending) {
  struct Case {
    const char* name;
    auth::PersonaPtr persona;
    bool withSettings;
    bool refreshWorks;
    std::string wantMessage;  // empty: the request goes out
    std::string wantSubject;
    std::string wantLog;
  };
  const std::string expiredLog = "token expired and refresh failed";
  const Case cases[] = {
      {"no persona", nullptr, true, true, "no authentication persona provided", "Authentication Required",
       "missing persona"},
      {"empty access token", PersonaWith("", "r1"), true, true, "no access token available", "Authentication Required",
       "empty access token"},
      {"expiring, no refresh token", PersonaWith(JWT(299s)), true, true, "access token has expired", "Token Expired",
       expiredLog},
      {"expiring, no settings", PersonaWith(JWT(299s), "r1"), false, true, "access token has expired", "Token Expired",
       expiredLog},
      {"expiring, refresh fails", PersonaWith(JWT(299s), "r1"), true, false, "access token has expired",
       "Token Expired", expiredLog},
      {"not a JWT, no refresh token", PersonaWith("opaque"), true, true, "access token has expired", "Token Expired",
       expiredLog},
      {"expiring, refreshed", PersonaWith(JWT(299s), "r1"), true, true, "", "", ""},
      {"fresh", PersonaWith(JWT(1h)), true, true, "", "", ""},
  };
  const std::string fresh = JWT(1h, "new");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrk::testkit::FakeServer fake;
    ASSERT_TRUE(fake.Start());
    testsupport::DropIdleConnections drop;
    fake.On("POST", "/g", Answer{.status = 200, .body = R"({"data":{"ok":1}})"});
    if (c.refreshWorks) {
      fake.On("POST", kTokenPath, Answer{.status = 200, .body = R"({"access_token":")" + fresh + R"("})"});
    } else {
      fake.On("POST", kTokenPath, Answer{.status = 400, .body = "no"});
    }
    LogCapture logs;
    auto client = NewGraphQLClient(testsupport::SettingsFor(fake), c.persona, "/g");
    if (!c.withSettings) client.Settings.reset();
    // Copied before the call, because a refresh replaces the token inside the persona.
    const std::string before = c.persona ? c.persona->Tokens.AccessToken : "";
    auto got = client.Execute(ctx, "{ x }");

    std::vector<RecordedRequest> api;
    for (auto& r : fake.Requests())
      if (r.path == "/g") api.push_back(r);
    if (!c.wantMessage.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.wantMessage);
      auto* payload = got.error().Find<corvaneerr::AuthenticationError>();
      ASSERT_NE(payload, nullptr);
      EXPECT_EQ(payload->Subject, c.wantSubject);
      EXPECT_EQ(payload->LogMessage, c.wantLog);
      // No query may go out; a token request still does in the case whose refresh fails.
      EXPECT_TRUE(api.empty());
      if (c.persona) {
        EXPECT_EQ(c.persona->Tokens.AccessToken, before);
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(api.size(), 1u);
    const bool refreshed = std::string_view(c.name) == "expiring, refreshed";
    EXPECT_EQ(api[0].Header("Authorization"), "Bearer " + (refreshed ? fresh : before));
    EXPECT_EQ(logs.With("DEBUG proactively refreshed token for GraphQL client").size(), refreshed ? 1u : 0u);
  }
}

// The token is good for an hour, so the call gets past the checks and fails on the port 80x, with
// an error that is not about authentication.
TEST_F(GraphQLClientTest, URLThatCannotBeParsedFailsBeforeSending) {
  config::Settings bad = settings;
  bad.CorvaneURL = "https://app.example.com:80x";
  auto client = NewGraphQLClient(bad, PersonaWith(JWT(1h)), "/g");
  auto got = client.Execute(ctx, "{ x }");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("creating GraphQL request: ")) << got.error().Text();
  EXPECT_FALSE(corvaneerr::IsAuthenticationError(got.error()));
}

// The cause is kept behind a prefix that names the step, and a cancelled call does not pass for an
// authentication error.
TEST_F(GraphQLClientTest, TransportFailureIsWrapped) {
  auto cancelled = ctx.WithCancel();
  cancelled.Cancel();
  auto client = NewGraphQLClient(settings, PersonaWith(JWT(1h)), "/g");
  auto got = client.Execute(cancelled, "{ x }");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "GraphQL request failed: context canceled");
  EXPECT_FALSE(corvaneerr::IsAuthenticationError(got.error()));
}

TEST_F(GraphQLClientTest, TimeoutFromTheEnvironmentBoundsTheRequest) {
  // Has to be set before the client is made. One second against an answer held for four makes the
  // call end by the time-out; only the prefix is compared, the rest being the detail of the failed
  // transfer.
  GqlTimeoutEnv env("1");
  Fake().On("POST", "/g", Answer{.status = 200, .body = R"({"data":{}})", .delay = 4s});
  auto client = NewGraphQLClient(settings, PersonaWith(JWT(1h)), "/g");
  auto got = client.Execute(ctx, "{ x }");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("GraphQL request failed: ")) << got.error().Text();
}

// JSON has no form for infinity, so encoding fails, and the count of 0 shows that nothing was
// sent.
TEST_F(GraphQLClientTest, UnencodableVariablesFailBeforeSending) {
  auto client = NewGraphQLClient(settings, PersonaWith(JWT(1h)), "/g");
  auto got = client.Execute(ctx, "{ x }", json::Value{{"n", std::numeric_limits<double>::infinity()}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("marshaling GraphQL request: ")) << got.error().Text();
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::client
