// Rewriting and reporting of command errors.

#include "cmd/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cmd/platform/tests/cloud_test_support.hpp"
#include "cmd/platform/tests/signin_support.hpp"
#include "cmd/provision/artifacts.hpp"
#include "core/base/log.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/lxd/lxd.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/team/team.hpp"
#include "testing/fake_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/platform_test.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;

Error apiError(int status, std::string body, std::string message = "") {
  tarnwell::APIError e;
  e.StatusCode = status;
  e.Message = std::move(message);
  e.Body = std::move(body);
  return tarnwell::ToError(std::move(e));
}

TEST(ValidationError, DetailsJoinTheStatusLine) {
  struct Case {
    std::string name;
    Error err;
    std::string want;
  };
  const std::string twoItems = R"({"detail":[{"loc":["body","name"],"msg":"field required","type":"missing"},)"
                               R"({"loc":["query","limit",0],"msg":"bad value"}]})";
  const std::vector<Case> cases = {
      {"wrapped list of two", Error::Wrap("creating workspace", apiError(422, twoItems)),
       "creating workspace: tarnwell-web: HTTP 422: body.name: field required; query.limit.0: bad value"},
      {"string detail", apiError(404, R"({"detail":"Not Found"})"), "tarnwell-web: HTTP 404: Not Found"},
      {"numbers in their shortest form", apiError(422, R"({"detail":[{"loc":[3,2.5,"x"],"msg":"m"}]})"),
       "tarnwell-web: HTTP 422: 3.2.5.x: m"},
      {"message without a place", apiError(400, R"({"detail":[{"loc":[],"msg":"bad"},{"loc":[]}]})"),
       "tarnwell-web: HTTP 400: bad"},
      {"empty list", apiError(422, R"({"detail":[]})"), "tarnwell-web: HTTP 422"},
      {"empty string", apiError(422, R"({"detail":""})"), "tarnwell-web: HTTP 422"},
      {"null", apiError(422, R"({"detail":null})"), "tarnwell-web: HTTP 422"},
      {"no detail", apiError(500, R"({"other":1})"), "tarnwell-web: HTTP 500"},
      {"not JSON", apiError(502, "<html>bad gateway</html>"), "tarnwell-web: HTTP 502"},
      {"items of another shape", apiError(422, R"({"detail":[{"loc":"body","msg":"m"}]})"), "tarnwell-web: HTTP 422"},
      {"a message is never rewritten", apiError(422, twoItems, "invalid"), "tarnwell-web: HTTP 422 : invalid"},
      {"no APIError", Error::New("tarnwell-web: HTTP 422"), "tarnwell-web: HTTP 422"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validationError(c.err).Text(), c.want);
  }
}

TEST(ValidationError, UnchangedErrorKeepsItsChain) {
  Error err = Error::Wrap("listing", apiError(500, "x"));
  EXPECT_TRUE(validationError(err).Is(err));
}

const std::string kRefusal =
    "listing workspaces: HTTP 400 from GET https://apis.x/ws: {\"detail\":\"You belong to several teams; "
    "pass ?team=<id> to choose one of: t-1 (default), t-2\"}";
const std::string kHint = "you belong to several teams; pass --team <name|id> to choose one of: ";

TEST(CliError, SeveralTeamsBecomesATeamHint) {
  int calls = 0;
  TeamNamesFunc names = [&](const Context&) -> Expected<TeamNames> {
    ++calls;
    return TeamNames{{"t-1", "ml"}, {"t-2", "infra"}, {"t-3", "other"}};
  };
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), names).Text(), kHint + "ml (t-1), infra (t-2)");
  EXPECT_EQ(calls, 1);

  // Before authentication there is no lister: bare ids.
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), {}).Text(), kHint + "t-1, t-2");

  // A failed listing gives bare ids too; names that are empty count as none.
  TeamNamesFunc failing = [](const Context&) -> Expected<TeamNames> { return Fail("listing teams: boom"); };
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), failing).Text(), kHint + "t-1, t-2");
  TeamNamesFunc blank = [](const Context&) -> Expected<TeamNames> { return TeamNames{{"t-1", ""}}; };
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), blank).Text(), kHint + "t-1, t-2");
}

TEST(CliError, OtherErrorsAskForNoNames) {
  TeamNamesFunc names = [](const Context&) -> Expected<TeamNames> {
    ADD_FAILURE() << "names asked for";
    return TeamNames{};
  };
  Error plain = Error::New("not logged in: run 'zrk login' first");
  Error got = cliError(Context::Background(), plain, names);
  EXPECT_TRUE(got.Is(plain));
  EXPECT_EQ(cliError(Context::Background(), apiError(404, R"({"detail":"Not Found"})"), names).Text(),
            "tarnwell-web: HTTP 404: Not Found");
}

TEST(SeveralTeams, Matching) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"You belong to several teams. pass ?team=<id> to choose one of: a, b", "a, b"},
      {"You belong to several teams;\n pass ?team=<id> to choose one of: a\nmore", "a"},
      {"x You belong to several teams - pass ?team=<id> to choose one of: a\" tail", "a"},
      {"You belong to several teamspass ?team=<id> to choose one of: a", std::nullopt},
      {"You belong to several teams; pass ?team=<id> to choose one of: \"", std::nullopt},
      {"You belong to several teams; pass --team to choose one of: a", std::nullopt},
      {"You belong to several teams. You belong to several teams: pass ?team=<id> to choose one of: z", "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findSeveralTeams(c.text), c.want);
  }
  // Server bodies of any length are searched without harm.
  const std::string longList(1 << 20, 'x');
  EXPECT_EQ(findSeveralTeams("You belong to several teams; pass ?team=<id> to choose one of: " + longList), longList);
  EXPECT_EQ(teamEntryID(longList), longList);
}

TEST(SeveralTeams, Entries) {
  struct Case {
    std::string entry;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"t-1", "t-1"},
      {"  t-1  ", "t-1"},
      {" t-1 (default)", "t-1"},
      {"t-1 (a b) ", "t-1"},
      {"t-1()", "t-1()"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a b", std::nullopt},
      {"t-1 (x", std::nullopt},
      {"t-1 (a) (b)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(teamEntryID(c.entry), c.want);
  }
}

class TeamNamesFor : public testkit::FakeServerTest {};

TEST_F(TeamNamesFor, ListsTheTeamsOnlyOnceSignedIn) {
  cli::Command cmd{{.use = "x"}};
  EXPECT_FALSE(teamNamesFor(cmd));  // no context at all
  auto ctx = std::make_shared<clicontext::CliContext>();
  clicontext::Store(cmd, ctx);
  EXPECT_FALSE(teamNamesFor(cmd));  // before the middleware
  config::Settings settings = config::NewSettings();
  settings.CorvaneURL = Fake().Url("app.corvane.localhost");
  ctx->Settings = std::make_shared<config::Settings>(settings);
  EXPECT_FALSE(teamNamesFor(cmd));  // settings without a persona
  EXPECT_EQ(Fake().RequestCount(), 0u);

  ctx->Persona = std::make_shared<auth::Persona>(auth::Persona{{signintest::UserJWT(3600), "r-1", ""}, {}, {}});
  TeamNamesFunc names = teamNamesFor(cmd);
  ASSERT_TRUE(names);
  // Records without a usable id are skipped; a name that is not text is empty.
  const std::string nodes = R"([{"node":{"id":"t-1","name":"ml"}},{"node":{"id":"t-2","name":5}},)"
                            R"({"node":{"name":"no id"}},{"node":{"id":"","name":"empty id"}},)"
                            R"({"node":{"id":7,"name":"number id"}}])";
  Fake().On("POST", "/teams/graphql", {200, {}, R"({"data":{"teams":{"edges":)" + nodes + "}}}"});
  auto got = names(Context::Background());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (TeamNames{{"t-1", "ml"}, {"t-2", ""}}));

  Fake().On("POST", "/teams/graphql", {500, {}, "down"});
  auto failed = names(Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Text(), ::testing::StartsWith("listing teams: "));
}

TEST(ReportError, UsageOnlyBeforeThePreRunHook) {
  cli::Command root{{.use = "zrk"}};
  auto& use = root.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "use <name>", .run = [](cli::Command&, const cli::Args&) -> Status { return {}; }}));

  output::StringSink early;
  EXPECT_TRUE(reportError(early, &use, Error::New("accepts 1 arg(s), received 0"), false).has_value());
  EXPECT_EQ(early.text, "Error: accepts 1 arg(s), received 0\n" + use.UsageString() + "\n");
  EXPECT_THAT(early.text, HasSubstr("Usage:\n  zrk use <name>"));

  output::StringSink late;
  EXPECT_TRUE(reportError(late, &use, Error::New("cannot delete the default profile"), true).has_value());
  EXPECT_EQ(late.text, "Error: cannot delete the default profile\n");

  output::StringSink none;
  EXPECT_TRUE(reportError(none, nullptr, Error::New("x"), false).has_value());
  EXPECT_EQ(none.text, "Error: x\n");
}

// Server text quoted into an error (a REST or GraphQL body, a tarnwell
// message) reaches the terminal with its control characters shown.
TEST(ReportError, ControlCharactersAreShownNotSent) {
  struct Case {
    std::string name;
    Error err;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"REST body", Error::Wrap("listing licenses", Error::New("HTTP 500 from GET https://x/l: \x1b[2Jgone\a")),
       "Error: listing licenses: HTTP 500 from GET https://x/l: \\x1b[2Jgone\\a\n"},
      {"GraphQL body", Error::New("GraphQL server error: HTTP 502: a\rb\tc\x7f\u009b31m\nnext line"),
       "Error: GraphQL server error: HTTP 502: a\\rb\tc\\x7f\\u009b31m\nnext line\n"},
      {"tarnwell message", apiError(500, "", "\x1b]0;title\x07 \x9b raw"),
       "Error: tarnwell-web: HTTP 500 : \\x1b]0;title\\a \\x9b raw\n"},
      {"plain text unchanged", Error::New("caf\u00e9: \"q\" \u2014 ok"), "Error: caf\u00e9: \"q\" \u2014 ok\n"},
      {"bidi controls", Error::New("HTTP 400: user_code=ABCD\u202edcba\u202c \u2066x\u2069"),
       "Error: HTTP 400: user_code=ABCD\\u202edcba\\u202c \\u2066x\\u2069\n"},
      {"invalid UTF-8", Error::New("HTTP 502: caf\xe9 \xf0\x9f\x98 \xc3"),
       "Error: HTTP 502: caf\\xe9 \\xf0\\x9f\\x98 \\xc3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output::StringSink w;
    EXPECT_TRUE(reportError(w, nullptr, c.err, true).has_value());
    EXPECT_EQ(w.text, c.want);
  }
}

class QuotingPlaces : public testkit::PlatformTest {
 protected:
  void Answer(const std::string& path, int status, const json::Value& body) {
    Fake().On("POST", path, testkit::Answer{status, {{"Content-Type", "application/json"}}, body.dump()});
  }
  // The device-code answer that starts a sign-in, polled every `interval` seconds.
  void AnswerDevice(int interval, const std::string& device = "dc-1") {
    Answer("/realms/corvane/device", 200,
           {{"device_code", device},
            {"user_code", "AB-CD"},
            {"verification_uri_complete", Fake().Url("auth.corvane.localhost") + "/device?user_code=AB-CD"},
            {"interval", interval}});
  }
  void TearDown() override {
    auth::SetPollTimerForTesting({});
    PlatformTest::TearDown();
  }
};

Error errorOf(const Status& s) { return s ? Error::New("no error") : s.error(); }
template <class T>
Error errorOf(const Expected<T>& r) {
  return r ? Error::New("no error") : r.error();
}

// Each place that quotes a server's text keeps it whole in the error: a
// message of 1,500 quota problems (about 100 KB) is cut on the error line
// and written whole, and only there, by --verbose.
TEST_F(QuotingPlaces, EachKeepsTheWholeTextForVerbose) {
  std::string problems;
  for (int i = 0; i < 1500; ++i)
    problems += fmt::format("project-{:04}: the quota of 8 GPUs is exceeded by a request of 12 GPUs; ", i);
  problems.pop_back();  // no white space at its end, which some places trim
  ASSERT_GT(problems.size(), 100'000u);
  const std::string excerpt = corvaneerr::Excerpt(problems);
  ASSERT_NE(excerpt, problems);

  const std::string kTeams = "/teams/graphql", kToken = "/realms/corvane/protocol/openid-connect/token";
  const Context ctx = Context::Background();
  auto teams = [&] { return team::NewSDK(settings, persona); };
  cloudtest::LxdFake lxdServer{"tok-1"};
  ASSERT_TRUE(lxdServer.Start());
  lxdServer.RefuseWith(problems);
  // The device flow's waits take no time.
  Context::Clock::time_point now{};
  auth::SetPollTimerForTesting({.now = [&] { return now; },
                                .sleep = [&](const Context&, Context::Clock::duration d) -> Status {
                                  now += d;
                                  return {};
                                }});
  struct Case {
    std::string name;
    std::function<Error()> run;
    std::string before, after;  // the error's text around the quote
    std::string line = "";      // the error's text when the quote is in its detail for logs alone
  };
  const std::string manifest = Fake().Url() + "/images/multipass-singlenode/manifest.json";
  const auth::TokenSet expired{signintest::UserJWT(-60), "r-1", ""};
  const Case cases[] = {
      {"team create",
       [&] {
         Answer(kTeams, 200, {{"data", {{"createTeam", {{"message", problems}}}}}});
         return errorOf(teams().CreateTeam(ctx, "ml", std::nullopt, false));
       },
       "failed to create team: ", ""},
      {"set add-ons",
       [&] {
         Answer(kTeams, 200, {{"data", {{"setTeamAddOns", {{"message", problems}}}}}});
         return errorOf(teams().SetAddOns(ctx, "t-1", {}));
       },
       "failed to set team add-ons: ", ""},
      {"a mutation's success flag",
       [&] {
         Answer(kTeams, 200, {{"data", {{"deleteTeam", {{"message", problems}, {"success", false}}}}}});
         return errorOf(teams().DeleteTeam(ctx, "t-1"));
       },
       "failed to delete team: ", ""},
      {"sign-in: the provider's error description",
       [&] {
         AnswerDevice(1);
         Answer(kToken, 400, {{"error", "invalid_grant"}, {"error_description", problems}});
         return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {}));
       },
       "the identity provider ended the login: invalid_grant (", ")"},
      {"sign-in: the device code refused",
       [&] {
         Fake().On("POST", "/realms/corvane/device", testkit::Answer{503, {}, problems});
         return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {}));
       },
       "device code request failed: HTTP 503: ", "", "failed to retrieve device verification code from auth provider"},
      {"sign-in: the last failed poll",
       [&] {
         AnswerDevice(100);
         Fake().On("POST", kToken, testkit::Answer{503, {}, problems});
         Fake().On("POST", kToken, testkit::Answer{503, {}, problems});
         Fake().On("POST", kToken, testkit::Answer{503, {}, problems});
         return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {}));
       },
       "timed out waiting for a usable answer to the login: HTTP 503: ", "",
       "login process was not completed in time, please try again (the last poll of the identity provider failed: "
       "HTTP 503: " +
           excerpt + ")"},
      {"sign-in: a refused body",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{500, {}, problems});
         return errorOf(auth::RefreshAccessToken(ctx, {signintest::UserJWT(-60), "r-1", ""}, settings));
       },
       "token refresh failed with status 500: ", ""},
      {"an LXD error",
       [&] {
         auto cert = lxd::GenerateClientCertificate();
         if (!cert) return cert.error();
         return errorOf(lxd::RegisterClientCert(lxdServer.Url(), lxdServer.ServerCertPem(), "wrong", cert->CertPEM,
                                                cert->KeyPEM, false));
       },
       "LXD API error: HTTP 403: ", ""},
      {"the artifact host's token answer",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{500, {}, problems});
         return errorOf(getKeycloakToken(ctx, Fake().Url(), "cid", "secret"));
       },
       "token request failed: HTTP 500: ", ""},
      {"the artifact host's manifest",
       [&] {
         Fake().On("GET", "/images/multipass-singlenode/manifest.json", testkit::Answer{500, {}, problems});
         return errorOf(resolveImageChannel(ctx, Fake().Url(), "tok", "latest"));
       },
       "fetching " + manifest + ": HTTP 500: ", ""},
      {"the artifact host's signature",
       [&] {
         Fake().On("GET", "/sign", testkit::Answer{502, {}, problems});
         return errorOf(signArtifactURL(ctx, Fake().Url(), "tok", "/images/x.img"));
       },
       "signing /images/x.img: HTTP 502: ", ""},
      {"a refresh the provider cannot give",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{500, {}, problems});
         return errorOf(auth::RefreshTokenIfNeeded(ctx, expired, &settings));
       },
       "token refresh failed with status 500: ", ""},
      {"a refresh the provider refuses",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{400, {}, problems});
         return errorOf(auth::RefreshTokenIfNeeded(ctx, expired, &settings));
       },
       "token refresh failed: token refresh failed with status 400: ", "",
       "your authentication session has expired, please log in again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture logs;
    const Error err = c.run();
    const std::string line = c.line.empty() ? c.before + excerpt + c.after : c.line;
    EXPECT_EQ(err.Text(), line);
    output::StringSink w;
    ASSERT_TRUE(reportError(w, nullptr, err, true));
    EXPECT_EQ(w.text, "Error: " + line + "\n");
    // With --verbose, the text is written whole once, and nowhere cut.
    const std::vector<std::string> records = logs.Records();
    const std::string last = records.empty() ? "" : records.back();
    EXPECT_TRUE(last.ends_with("DEBUG " + c.before + problems + c.after + "\n")) << last.substr(0, 300);
    EXPECT_EQ(logs.With(problems).size(), 1u);
    EXPECT_EQ(logs.With("more bytes left out").size(), 0u);
  }
}

// No quote of an answer shows a secret that the request sent, in any
// spelling of it an echo may hold: an error page that echoes the form or
// the headers shows "****" on the error line, in the whole text that
// --verbose writes and in the details it writes, short or long.
TEST_F(QuotingPlaces, NoQuoteShowsASecretTheRequestSent) {
  const std::string kToken = "/realms/corvane/protocol/openid-connect/token";
  const std::string refresh = "rt/Refresh+Token=42", device = "dc/Device+Code=7", cluster = "ct/Cluster+Token=9";
  Context::Clock::time_point now{};
  auth::SetPollTimerForTesting({.now = [&] { return now; },
                                .sleep = [&](const Context&, Context::Clock::duration d) -> Status {
                                  now += d;
                                  return {};
                                }});
  // A cluster service that echoes the request's Authorization in its error envelope.
  struct EchoDoer : http::HttpRequestDoer {
    std::size_t pad = 0;
    Expected<http::Response> Do(const Context&, const http::Request& req) override {
      const std::string echo = "sent Authorization: " + req.headers.Get("Authorization").value_or("");
      http::Response r;
      r.status = 500;
      r.body = json::Marshal(json::Value{{"error", {{"code", "x"}, {"message", echo + std::string(pad, '.') + echo}}}});
      return r;
    }
  };
  auto echo = std::make_shared<EchoDoer>();
  struct Case {
    std::string name, secret;
    std::function<void(const std::string& page)> answer;  // the page echoes the secret as the request spelled it
    std::string spelled;
    std::function<Error()> run;
  };
  const Case cases[] = {
      {"the refresh token", refresh,
       [&](const std::string& page) {
         Fake().On("POST", kToken, {500, {}, page});
       },
       "grant_type=refresh_token&refresh_token=" + url::QueryEscape(refresh),
       [&] {
         return errorOf(auth::RefreshTokenIfNeeded(ctx, {signintest::UserJWT(-60), refresh, ""}, &settings));
       }},
      {"the device code", device,
       [&](const std::string& page) {
         AnswerDevice(100, device);
         Fake().SetDefault({503, {}, page});
       },
       "client_id=zrk&device_code=" + url::QueryEscape(device),
       [&] { return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {})); }},
      {"the access token", accessToken,
       [&](const std::string& page) {
         Fake().On("POST", "/teams/graphql", {500, {}, page});
       },
       "Authorization: Bearer " + accessToken, [&] { return errorOf(team::NewSDK(settings, persona).ListTeams(ctx)); }},
      {"the access token, refused as unauthorized", accessToken,
       [&](const std::string& page) {
         Fake().On("POST", "/teams/graphql", {401, {}, page});
       },
       "Authorization: Bearer " + accessToken, [&] { return errorOf(team::NewSDK(settings, persona).ListTeams(ctx)); }},
      {"a cluster token", cluster,
       [&](const std::string& page) {
         Fake().On("POST", "/cluster/clusters/c1/token",
                   {200,
                    {{"Content-Type", "application/json"}},
                    json::Marshal(json::Value{{"accessToken", cluster}, {"expiresIn", 3600}})});
         echo->pad = page.size();
       },
       "",
       [&] {
         auto cl = tarnwell::NewClient(&settings, persona, client::NewClusterTokenCache(0.8, std::chrono::seconds(60)),
                                       "c1", {tarnwell::WithHTTPClient(echo)});
         if (!cl) return cl.error();
         return errorOf(tarnwell::Check(cl->NamespaceGetWithResponse(ctx, "ns1", nullptr)));
       }},
  };
  for (const std::size_t pad : {std::size_t{3000}, std::size_t{200} << 10}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, a page of {} bytes", c.name, pad));
      // The echo starts the page, which the line quotes, and ends it, which only the whole text holds.
      c.answer("<pre>" + c.spelled + "</pre>" + std::string(pad, '.') + "<pre>" + c.spelled + "</pre>");
      testkit::LogCapture logs;
      const Error err = c.run();
      output::StringSink w;
      ASSERT_TRUE(reportError(w, nullptr, err, true));
      std::vector<std::pair<std::string, std::string>> places = {{"the error line", w.text}};
      for (const auto& r : logs.Records()) places.emplace_back("a record of --verbose", r);
      for (const auto& d : corvaneerr::LogDetails(err)) places.emplace_back("a detail", d.Text);
      std::size_t marks = 0;
      for (const auto& [place, text] : places) {
        SCOPED_TRACE(place);
        EXPECT_EQ(text.find(c.secret), std::string::npos) << text.substr(0, 300);
        EXPECT_EQ(text.find(url::QueryEscape(c.secret)), std::string::npos) << text.substr(0, 300);
        if (text.find("****") != std::string::npos) ++marks;
      }
      // The line or a detail, and --verbose's whole text where the line cuts the page.
      EXPECT_GE(marks, pad > corvaneerr::kExcerptBytes ? 2u : 1u) << w.text.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace zrk::cmd
