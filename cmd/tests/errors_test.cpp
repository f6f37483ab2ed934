// Rewriting and reporting of command errors.

#include "cmd/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cmd/platform/tests/cloud_test_support.hpp"
#include "cmd/platform/tests/signin_support.hpp"
#include "cmd/provision/artifacts.hpp"
#include "core/base/log.hpp"
#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/lxd/lxd.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/cluster/cluster.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/cluster_service.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/team/team.hpp"
#include "sdk/train/train.hpp"
#include "testing/fake_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/platform_test.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;

// Builds the error a failed tarnwell request would carry, through the same ToError conversion. The
// body holds the server's JSON and the message stays empty unless a case sets it, which matters
// because an error that already has a message is not rewritten from its body.
Error apiError(int status, std::string body, std::string message = "") {
  tarnwell::APIError e;
  e.StatusCode = status;
  e.Message = std::move(message);
  e.Body = std::move(body);
  return tarnwell::ToError(std::move(e));
}

// Pins how a "detail" body is folded into the error text: each item becomes its place, a colon and
// its message, and the items are joined with "; ". The place is the "loc" list joined with dots,
// so ["query","limit",0] with "bad value" reads "query.limit.0: bad value".
TEST(ValidationError, DetailsJoinTheStatusLine) {
  struct Case {
    std::string name;
    Error err;
    std::string want;
  };
  // Two adjacent raw literals that the compiler joins into one JSON document. The second item has
  // no "type" and ends its place in a number, so both are covered at once.
  const std::string twoItems = R"({"detail":[{"loc":["body","name"],"msg":"field required","type":"missing"},)"
                               R"({"loc":["query","limit",0],"msg":"bad value"}]})";
  // A body that yields no usable detail must leave the plain status line, without a dangling
  // colon. That holds for an empty list, an empty string, null, text that is not JSON, and a "loc"
  // that is a string instead of a list. An item with an empty place gives its message alone, and
  // one with neither place nor message adds nothing, not even a separator. In the row with its own
  // message, the space before the colon is where an error code would stand.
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

// A body of "x" offers nothing to add, so the same error must come back. Comparing texts would
// miss an error rebuilt with equal wording, hence the check with Is, which callers rely on to find
// causes in the chain.
TEST(ValidationError, UnchangedErrorKeepsItsChain) {
  Error err = Error::Wrap("listing", apiError(500, "x"));
  EXPECT_TRUE(validationError(err).Is(err));
}

// The refusal as a command sees it: the server's sentence sits inside a JSON body that a REST
// error has quoted. The team list therefore ends at the closing quote of the JSON string, not at
// the end of the text.
const std::string kRefusal =
    "listing workspaces: HTTP 400 from GET https://apis.x/ws: {\"detail\":\"You belong to several teams; "
    "pass ?team=<id> to choose one of: t-1 (default), t-2\"}";
// The wording that replaces the whole refusal. It names the command's flag instead of the query
// parameter, and the team list is appended to it directly, so the trailing space is part of the
// expected text.
const std::string kHint = "you belong to several teams; pass --team <name|id> to choose one of: ";

// Follows one refusal through cliError: the list "t-1 (default), t-2" is cut out, split at its
// commas, stripped of the "(default)" note, and each id is joined with the name that the lister
// reports for it.
TEST(CliError, SeveralTeamsBecomesATeamHint) {
  int calls = 0;
  // Knows one team more than the refusal mentions. "t-3" must stay out of the hint, because the
  // server's list decides which teams are offered and the lister only supplies names.
  TeamNamesFunc names = [&](const Context&) -> Expected<TeamNames> {
    ++calls;
    return TeamNames{{"t-1", "ml"}, {"t-2", "infra"}, {"t-3", "other"}};
  };
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), names).Text(), kHint + "ml (t-1), infra (t-2)");
  // Two ids are named from a single listing. A lookup per id would call the lister twice.
  EXPECT_EQ(calls, 1);

  // Before authentication there is no lister: bare ids.
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), {}).Text(), kHint + "t-1, t-2");

  // A failed listing gives bare ids too; names that are empty count as none.
  TeamNamesFunc failing = [](const Context&) -> Expected<TeamNames> { return Fail("listing teams: boom"); };
  // A failure while looking up names must not hide the refusal itself, so the hint is still given
  // and the "listing teams" error does not show up in it.
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), failing).Text(), kHint + "t-1, t-2");
  TeamNamesFunc blank = [](const Context&) -> Expected<TeamNames> { return TeamNames{{"t-1", ""}}; };
  EXPECT_EQ(cliError(Context::Background(), Error::New(kRefusal), blank).Text(), kHint + "t-1, t-2");
}

// Listing teams costs a request, so it may happen only for the refusal about several teams. The
// lister here fails the test as soon as it is called.
TEST(CliError, OtherErrorsAskForNoNames) {
  TeamNamesFunc names = [](const Context&) -> Expected<TeamNames> {
    ADD_FAILURE() << "names asked for";
    return TeamNames{};
  };
  Error plain = Error::New("not logged in: run 'zrk login' first");
  Error got = cliError(Context::Background(), plain, names);
  // An error with nothing to rewrite passes through as itself, so its identity is checked and not
  // just its text.
  EXPECT_TRUE(got.Is(plain));
  // cliError also applies the "detail" rewriting that validationError performs, so a command needs
  // no second call to get the server's reason.
  EXPECT_EQ(cliError(Context::Background(), apiError(404, R"({"detail":"Not Found"})"), names).Text(),
            "tarnwell-web: HTTP 404: Not Found");
}

// Pins where the list is found in free text. It starts after the phrase "to choose one of: " and
// stops at a line break, a double quote or the end of the text, whichever comes first.
TEST(SeveralTeams, Matching) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // Punctuation and white space, a line break included, may stand between "teams" and "pass", but
  // something has to: "teamspass" does not match. An empty list counts as no match, and so does
  // wording that names --team instead of the query parameter. The last row repeats the opening
  // phrase and must still reach "z".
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
  // One MiB in a single entry, 1,048,576 characters. A matcher that recurses once per character
  // would exhaust the stack on it, so both functions have to cope with the length as well as
  // return the right answer.
  EXPECT_EQ(findSeveralTeams("You belong to several teams; pass ?team=<id> to choose one of: " + longList), longList);
  EXPECT_EQ(teamEntryID(longList), longList);
}

// Pins how one entry of the list is reduced to its id: white space around it is dropped, and so is
// a single note in parentheses that follows the id after a space.
TEST(SeveralTeams, Entries) {
  struct Case {
    std::string entry;
    std::optional<std::string> want;
  };
  // The note counts only when it is set off by a space, so "t-1()" is an id as it stands. Anything
  // left over besides one id and one closed note makes the entry unusable: "a b", an unclosed "(x"
  // and a second note all give no id instead of a guess.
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

// Builds up the command's state one piece at a time. teamNamesFor must return an empty function
// until context, settings and persona are all present, since cliError takes an empty function to
// mean that names cannot be looked up.
TEST_F(TeamNamesFor, ListsTheTeamsOnlyOnceSignedIn) {
  cli::Command cmd{{.use = "x"}};
  EXPECT_FALSE(teamNamesFor(cmd));  // no context at all
  auto ctx = std::make_shared<clicontext::CliContext>();
  clicontext::Store(cmd, ctx);
  EXPECT_FALSE(teamNamesFor(cmd));  // before the middleware
  config::Settings settings = config::NewSettings();
  // Points the settings at the fake before any lister exists, so that a request sent too early
  // would be counted below instead of leaving the machine.
  settings.CorvaneURL = Fake().Url("app.corvane.localhost");
  ctx->Settings = std::make_shared<config::Settings>(settings);
  EXPECT_FALSE(teamNamesFor(cmd));  // settings without a persona
  // Asking for a lister must not contact the server. The count proves that none of the incomplete
  // states above sent a request.
  EXPECT_EQ(Fake().RequestCount(), 0u);

  // The persona's user token has an hour left, in contrast to the tokens made with a negative
  // lifetime further down, which are there to force a refresh.
  ctx->Persona = std::make_shared<auth::Persona>(auth::Persona{{signintest::UserJWT(3600), "r-1", ""}, {}, {}});
  TeamNamesFunc names = teamNamesFor(cmd);
  ASSERT_TRUE(names);
  // Records without a usable id are skipped; a name that is not text is empty.
  const std::string nodes = R"([{"node":{"id":"t-1","name":"ml"}},{"node":{"id":"t-2","name":5}},)"
                            R"({"node":{"name":"no id"}},{"node":{"id":"","name":"empty id"}},)"
                            R"({"node":{"id":7,"name":"number id"}}])";
  // Five records go in and two come out. The record without an id, the one with an empty id and
  // the one whose id is the number 7 are dropped, while "t-2" is kept with an empty name because
  // its name is the number 5.
  Fake().On("POST", "/teams/graphql", {200, {}, R"({"data":{"teams":{"edges":)" + nodes + "}}}"});
  auto got = names(Context::Background());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (TeamNames{{"t-1", "ml"}, {"t-2", ""}}));

  // The same lister is used again, which shows that it asks the server on every call and reports a
  // failure then, even though the listing before it worked.
  Fake().On("POST", "/teams/graphql", {500, {}, "down"});
  auto failed = names(Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Text(), ::testing::StartsWith("listing teams: "));
}

// The last argument of reportError tells whether the pre-run hook was reached. Before it, the
// command line itself was wrong and the usage text helps; after it, the command was already
// running and only the error line is wanted.
TEST(ReportError, UsageOnlyBeforeThePreRunHook) {
  cli::Command root{{.use = "zrk"}};
  // The parent owns the new command through the unique_ptr, and AddCommand returns a reference to
  // it. Being a child is what makes the usage read "zrk use <name>" and not just "use <name>".
  auto& use = root.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "use <name>", .run = [](cli::Command&, const cli::Args&) -> Status { return {}; }}));

  output::StringSink early;
  EXPECT_TRUE(reportError(early, &use, Error::New("accepts 1 arg(s), received 0"), false).has_value());
  EXPECT_EQ(early.text, "Error: accepts 1 arg(s), received 0\n" + use.UsageString() + "\n");
  EXPECT_THAT(early.text, HasSubstr("Usage:\n  zrk use <name>"));

  output::StringSink late;
  EXPECT_TRUE(reportError(late, &use, Error::New("cannot delete the default profile"), true).has_value());
  EXPECT_EQ(late.text, "Error: cannot delete the default profile\n");

  // With no command at hand there is no usage to print, so a null pointer gives the bare error
  // line even though the hook was not reached.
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
    // A sink per case keeps the comparison exact. Passing no command and a reached hook leaves
    // usage text out, so the sink holds the error line alone.
    output::StringSink w;
    EXPECT_TRUE(reportError(w, nullptr, c.err, true).has_value());
    EXPECT_EQ(w.text, c.want);
  }
}

class QuotingPlaces : public testkit::PlatformTest {
 protected:
  // Scripts a JSON answer to a POST on the fake server. Plain-text answers are scripted with
  // Fake().On directly, because many places treat a body differently once it parses as JSON.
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
  // The namespace "ns1" of the cluster "c1", read with the cluster token `token`.
  Error ClusterGet(const std::string& token) {
    // The cluster token is itself fetched over HTTP, so its answer has to be in place before the
    // client sends the namespace request. The fresh cache made below means no token of an earlier
    // call is reused, and `token` is the one that really goes out.
    Fake().On("POST", "/cluster/clusters/c1/token",
              {200,
               {{"Content-Type", "application/json"}},
               json::Marshal(json::Value{{"accessToken", token}, {"expiresIn", 3600}})});
    auto toFake = testkit::ClusterToFake(Fake(), "c1");
    auto cl = tarnwell::NewClient(&settings, persona, client::NewClusterTokenCache(0.8, std::chrono::seconds(60)), "c1",
                                  {tarnwell::WithHTTPClient(toFake)});
    if (!cl) return cl.error();
    auto got = tarnwell::Check(cl->NamespaceGetWithResponse(ctx, "ns1", nullptr));
    // Success is turned into an error reading "no error". A call that unexpectedly works then
    // fails the caller's comparison of texts instead of needing a path of its own.
    return got ? Error::New("no error") : got.error();
  }
  // The poll timers installed by the tests hold references to a test's local clock. They are
  // removed here, which also runs after a failed ASSERT, so that no later sign-in calls into a
  // variable that is gone.
  void TearDown() override {
    auth::SetPollTimerForTesting({});
    PlatformTest::TearDown();
  }
};

// Gives the tables below one return type for calls that yield different results. A success becomes
// a readable text that no expectation matches.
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
  // Each round adds 71 characters, as the four-digit number keeps them equally long up to 1499.
  // That makes 1500 * 71 = 106,500, or 106,499 once the final space is removed, and the differing
  // numbers make a cut or a repeated part visible.
  for (int i = 0; i < 1500; ++i)
    problems += fmt::format("project-{:04}: the quota of 8 GPUs is exceeded by a request of 12 GPUs; ", i);
  problems.pop_back();  // no white space at its end, which some places trim
  ASSERT_GT(problems.size(), 100'000u);
  const std::string excerpt = corvaneerr::Excerpt(problems);
  // Guards the test itself: if the excerpt were the full text, the error line and the --verbose
  // record would agree and the cases could not tell cutting from keeping.
  ASSERT_NE(excerpt, problems);

  const std::string kTeams = "/teams/graphql", kToken = "/realms/corvane/protocol/openid-connect/token";
  const Context ctx = Context::Background();
  auto teams = [&] { return team::NewSDK(settings, persona); };
  cloudtest::LxdFake lxdServer{"tok-1"};
  ASSERT_TRUE(lxdServer.Start());
  // Sets the refusal text of the LXD fake, which expects "tok-1". The case that registers with
  // "wrong" gets it, while the case after that scripts its own answer.
  lxdServer.RefuseWith(problems);
  // The device flow's waits take no time.
  Context::Clock::time_point now{};
  // Replaces real waiting by a clock that moves only when the code sleeps. Both functions work on
  // the same `now`, so a sleep of 100 seconds brings the sign-in's deadline 100 seconds closer at
  // once.
  auth::SetPollTimerForTesting({.now = [&] { return now; },
                                .sleep = [&](const Context&, Context::Clock::duration d) -> Status {
                                  now += d;
                                  return {};
                                }});
  // One place that quotes a server. The whole text expected in the log is `before` + the quote +
  // `after`. When `line` is empty, the error line is the same with the quote cut; otherwise `line`
  // is the complete error text, for places that show the user other words or that cut a longer
  // piece than the quote.
  struct Case {
    std::string name;
    std::function<Error()> run;
    std::string before, after;  // the error's text around the quote
    std::string line = "";      // the error's text when the quote is in its detail for logs alone
  };
  const std::string manifest = Fake().Url() + "/images/multipass-singlenode/manifest.json";
  // Expired a minute ago, with a refresh token beside it, so RefreshTokenIfNeeded has to ask the
  // provider.
  const auth::TokenSet expired{signintest::UserJWT(-60), "r-1", ""};
  const Case cases[] = {
      {"team create",
       [&] {
         // The HTTP status is 200 and the answer has no "errors", so the mutation's own message is
         // the only sign of failure.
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
         // One poll is enough: unlike a 503, "invalid_grant" ends the login at once. The
         // description is cut inside the parentheses, so the closing one still stands after the
         // excerpt.
         AnswerDevice(1);
         Answer(kToken, 400, {{"error", "invalid_grant"}, {"error_description", problems}});
         return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {}));
       },
       "the identity provider ended the login: invalid_grant (", ")"},
      {"sign-in: the device code refused",
       [&] {
         // The login fails before any poll. The user reads a fixed sentence, and the provider's
         // text goes only into the detail, which is why this case sets both `before` and `line`.
         Fake().On("POST", "/realms/corvane/device", testkit::Answer{503, {}, problems});
         return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {}));
       },
       "device code request failed: HTTP 503: ", "", "failed to retrieve device verification code from auth provider"},
      {"sign-in: the last failed poll",
       [&] {
         // A 503 does not end the login, so polling goes on until the stepped clock passes the
         // deadline. The error line quotes the last poll's answer cut, and the detail holds it
         // whole under a different wording.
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
         // Calls the refresh directly. The cases at the end of the table go through
         // RefreshTokenIfNeeded, where a 500 keeps this same text but a 400 is replaced by a
         // request to log in again.
         Fake().On("POST", kToken, testkit::Answer{500, {}, problems});
         return errorOf(auth::RefreshAccessToken(ctx, {signintest::UserJWT(-60), "r-1", ""}, settings));
       },
       "token refresh failed with status 500: ", ""},
      {"an LXD error",
       [&] {
         auto cert = lxd::GenerateClientCertificate();
         if (!cert) return cert.error();
         return errorOf(lxd::RegisterClientCert(Context::Background(), lxdServer.Url(), lxdServer.ServerCertPem(),
                                                "wrong", cert->CertPEM, cert->KeyPEM, false));
       },
       "LXD API error: HTTP 403: ", ""},
      {"an LXD refusal that is no JSON",
       [&] {
         // Answers the next POST with plain text, so that the refusal cannot be read as an LXD
         // error object and the raw body has to be quoted instead. The resulting wording is the
         // same as for the JSON form.
         lxdServer.Script("POST", 403, problems);
         auto cert = lxd::GenerateClientCertificate();
         if (!cert) return cert.error();
         return errorOf(lxd::RegisterClientCert(ctx, lxdServer.Url(), lxdServer.ServerCertPem(), "wrong", cert->CertPEM,
                                                cert->KeyPEM, false));
       },
       "LXD API error: HTTP 403: ", ""},
      {"a team list refused as unauthorized: its detail",
       [&] {
         // The line names only the status. `before` and `after` are empty because the detail is
         // the server's body and nothing else.
         Fake().On("POST", kTeams, testkit::Answer{401, {}, problems});
         return errorOf(teams().ListTeams(ctx));
       },
       "", "", "listing teams: authentication failed: HTTP 401"},
      {"a team list's GraphQL errors",
       [&] {
         // The brackets belong to the piece that is cut, so the closing one is lost in the
         // excerpt. The default of `before` + excerpt + `after` would wrongly put it back, hence
         // the explicit line.
         Answer(kTeams, 200, {{"errors", {{{"message", problems}}}}});
         return errorOf(teams().ListTeams(ctx));
       },
       "listing teams: GraphQL errors: [", "]",
       "listing teams: GraphQL errors: " + corvaneerr::Excerpt("[" + problems + "]")},
      {"a cluster create's message",
       [&] {
         Answer("/cluster/graphql", 200, {{"data", {{"createCluster", {{"message", problems}}}}}});
         return errorOf(cluster::NewSDK(settings, persona).Create(ctx, {}));
       },
       "failed to create cluster: ", ""},
      {"a REST call's status",
       [&] {
         Fake().On("GET", "/things", testkit::Answer{500, {}, problems});
         return errorOf(client::NewRestClient(settings, persona).Get(ctx, "/things"));
       },
       "HTTP 500 from GET " + apis + "/things: ", ""},
      {"a cluster's error",
       [&] {
         // The code and the message are cut as one piece, "boom: " included, so the excerpt has to
         // be computed over both. Cutting the message alone would end at a different character.
         Fake().On("GET", "/tarnwell/namespace/ns1",
                   testkit::Answer{500,
                                   {{"Content-Type", "application/json"}},
                                   json::Marshal(json::Value{{"error", {{"code", "boom"}, {"message", problems}}}})});
         return ClusterGet("ct-1234567890");
       },
       "tarnwell-web: HTTP 500 boom: ", "", "tarnwell-web: HTTP 500 " + corvaneerr::Excerpt("boom: " + problems)},
      {"a cluster's validation details",
       [&] {
         Fake().On(
             "GET", "/tarnwell/namespace/ns1",
             testkit::Answer{422,
                             {{"Content-Type", "application/json"}},
                             json::Marshal(json::Value{{"detail", {{{"loc", {"body", "name"}}, {"msg", problems}}}}})});
         // The details are only in the body until validationError adds them. This shows that the
         // rewriting keeps the whole text for the log and does not store an already shortened
         // line.
         return validationError(ClusterGet("ct-1234567890"));
       },
       "tarnwell-web: HTTP 422: body.name: ", "",
       "tarnwell-web: HTTP 422: " + corvaneerr::Excerpt("body.name: " + problems)},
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
         // A 400 means that the refresh token is no longer accepted, so the line tells the user to
         // log in again. The provider's answer survives in the detail, where the "token refresh
         // failed" prefix appears twice because one error wraps the other.
         Fake().On("POST", kToken, testkit::Answer{400, {}, problems});
         return errorOf(auth::RefreshTokenIfNeeded(ctx, expired, &settings));
       },
       "token refresh failed: token refresh failed with status 400: ", "",
       "your authentication session has expired, please log in again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop and before the call, so the records looked at below belong to this
    // case alone.
    testkit::LogCapture logs;
    const Error err = c.run();
    const std::string line = c.line.empty() ? c.before + excerpt + c.after : c.line;
    EXPECT_EQ(err.Text(), line);
    output::StringSink w;
    // Reporting the error is also what writes its details to the log, so the records may be read
    // only after this call.
    ASSERT_TRUE(reportError(w, nullptr, err, true));
    EXPECT_EQ(w.text, "Error: " + line + "\n");
    // With --verbose, the text is written whole once, and nowhere cut.
    const std::vector<std::string> records = logs.Records();
    const std::string last = records.empty() ? "" : records.back();
    // Only the end of the record is compared, as what precedes "DEBUG" is not under test. On a
    // failure 300 characters are printed instead of the full 100 KB.
    EXPECT_TRUE(last.ends_with("DEBUG " + c.before + problems + c.after + "\n")) << last.substr(0, 300);
    EXPECT_EQ(logs.With(problems).size(), 1u);
    // The excerpt marks its cut with these words. Finding them in a record would mean that an
    // already shortened text was logged beside the whole one.
    EXPECT_EQ(logs.With("more bytes left out").size(), 0u);
  }
}

// How an echo of the request may spell a secret that it sent: as sent,
// form-encoded, JSON-escaped, and in the escapes that corvaneerr::Redact
// reads as a reader decodes them (JSON's \uXXXX in either case, %XX in
// either case, HTML's references).
struct Spelling {
  std::string name;
  std::function<std::string(std::string_view)> spell;
};

// Makes a single pass over the input and never looks at what it has written. A chain of
// search-and-replace steps would escape its own output, turning the "&" of "&#x2F;" into "&amp;"
// for instance.
std::string replaced(std::string_view s, const std::map<char, std::string>& with) {
  std::string out;
  for (char c : s) {
    auto it = with.find(c);
    out += it == with.end() ? std::string(1, c) : it->second;
  }
  return out;
}

// As the platform's JSON writes it inside a string (escaping "&", "<", ">").
std::string jsonEscaped(std::string_view s) {
  const std::string quoted = json::Marshal(json::Value(std::string(s)));
  return quoted.substr(1, quoted.size() - 2);
}

// The table is built once, on first use, and handed out by reference. Every secret in the tests
// below contains "/", "+" and "&", the characters on which these spellings differ.
const std::vector<Spelling>& spellings() {
  static const std::vector<Spelling> all = {
      {"as sent", [](std::string_view s) { return std::string(s); }},
      {"form-encoded", [](std::string_view s) { return url::QueryEscape(s); }},
      {"JSON-escaped", jsonEscaped},
      {"JSON-escaped, its slashes too",
       [](std::string_view s) {
         // The slashes come last. Escaping them first would put backslashes into the text, and the
         // JSON step would then double them.
         return replaced(jsonEscaped(s), {{'/', "\\/"}});
       }},
      {"JSON-escaped as .NET does (\\u002B, \\u002F)",
       [](std::string_view s) {
         return replaced(s, {{'+', "\\u002B"}, {'/', "\\u002F"}, {'&', "\\u0026"}});
       }},
      {"form-encoded in lower case (%2b)",
       [](std::string_view s) {
         // Lowers only the two digits after each "%" and leaves the letters of the secret alone:
         // rt/Refresh+Token&42 becomes rt%2fRefresh%2bToken%2642. A "%" of the secret itself would
         // have been encoded as %25, so each one found here starts an escape.
         std::string out = url::QueryEscape(s);
         for (std::size_t i = out.find('%'); i != std::string::npos; i = out.find('%', i + 1))
           for (std::size_t j = i + 1; j < i + 3 && j < out.size(); ++j)
             out[j] = static_cast<char>(std::tolower(out[j]));
         return out;
       }},
      {"HTML references (&#x2F;, &amp;)",
       [](std::string_view s) {
         return replaced(s, {{'/', "&#x2F;"}, {'&', "&amp;"}, {'+', "&#43;"}});
       }},
  };
  return all;
}

// A page that echoes each secret spelled so at its start, which the line
// quotes, and at its end, which only the whole text holds when `pad` is
// long. Its characters may stand in a JSON string as they are, as an
// answer in JSON would carry the echo.
std::string echoOf(const std::vector<std::string>& secrets, const Spelling& spelling, std::size_t pad) {
  // Every secret is put into the echo in the same spelling, each in its own element, so one page
  // covers a request that sends several.
  std::string echo;
  for (const auto& secret : secrets) echo += "<pre>" + spelling.spell(secret) + "</pre>";
  return echo + std::string(pad, '.') + echo;
}

// The texts of `err` that a user may see: the error line, the records of
// --verbose and the details for logs.
std::vector<std::pair<std::string, std::string>> shownTexts(const Error& err, const testkit::LogCapture& logs) {
  // Reporting comes first because it writes the --verbose records that are collected next. The
  // check is an EXPECT because GoogleTest's ASSERT macros can be used only in functions that
  // return void.
  output::StringSink w;
  EXPECT_TRUE(reportError(w, nullptr, err, true));
  std::vector<std::pair<std::string, std::string>> out = {{"the error line", w.text}};
  for (const auto& r : logs.Records()) out.emplace_back("a record of --verbose", r);
  for (const auto& d : corvaneerr::LogDetails(err)) out.emplace_back("a detail", d.Text);
  return out;
}

// No quote of an answer shows a secret that its request sent, in any
// spelling of it an echo may hold: an error page that echoes the form, the
// body or the headers shows "****" on the error line, in the whole text that
// --verbose writes and in the details it writes, short or long.
TEST_F(QuotingPlaces, NoQuoteShowsASecretTheRequestSent) {
  const std::string kToken = "/realms/corvane/protocol/openid-connect/token";
  const std::string kNamespace = "/tarnwell/namespace/ns1";
  // Each kind of credential has its own value, so a failure tells which one got through. All of
  // them contain "/", "+" and "&", since a secret of plain letters would look the same in most
  // spellings.
  const std::string refresh = "rt/Refresh+Token&42", device = "dc/Device+Code&7", cluster = "ct/Cluster+Token&9",
                    trust = "tt/Trust+Token&5", clientSecret = "cs/Client+Secret&3", artifact = "at/Artifact+Token&1";
  // A user token whose signature holds the characters that spellings change.
  const std::string bearer = accessToken + "+s/g&9";
  // The SDK clients send this token, so it must be set before any place runs. The added characters
  // make it change under the spellings as the other secrets do.
  persona->Tokens.AccessToken = bearer;
  Context::Clock::time_point now{};
  auth::SetPollTimerForTesting({.now = [&] { return now; },
                                .sleep = [&](const Context&, Context::Clock::duration d) -> Status {
                                  now += d;
                                  return {};
                                }});
  cloudtest::LxdFake lxdServer;
  ASSERT_TRUE(lxdServer.Start());
  auto cert = lxd::GenerateClientCertificate();
  ASSERT_TRUE(cert) << cert.error().Text();
  auto clusterGet = [&] { return ClusterGet(cluster); };
  // Returns a function that scripts a page as a plain body. Method, path and status are captured
  // by value because the function is called long after these arguments are gone.
  auto text = [&](const std::string& method, const std::string& path, int status) {
    return [&, method, path, status](const std::string& page) { Fake().On(method, path, {status, {}, page}); };
  };
  auto inJSON = [&](const std::string& method, const std::string& path, int status, std::string before,
                    std::string after) {
    return [&, method, path, status, before, after](const std::string& page) {
      Fake().On(method, path, {status, {{"Content-Type", "application/json"}}, before + page + after});
    };
  };
  // The code verifier of a sign-in is its own: the page echoes the one the poll sent.
  std::string verifier;
  // One request whose refusal is quoted. `answer` is given the page and prepares the server, then
  // `run` sends the request, so the same place can be tried with every spelling and page size.
  struct Place {
    std::string name;
    std::vector<std::string> secrets;                     // what the request sends
    std::function<void(const std::string& page)> answer;  // the server's answer, echoing `page`
    std::function<Error()> run;
  };
  const Place places[] = {
      {"a team list's HTTP 500",
       {bearer},
       text("POST", "/teams/graphql", 500),
       [&] { return errorOf(team::NewSDK(settings, persona).ListTeams(ctx)); }},
      {"a team list refused as unauthorized",
       {bearer},
       text("POST", "/teams/graphql", 401),
       [&] { return errorOf(team::NewSDK(settings, persona).ListTeams(ctx)); }},
      {"a team list's GraphQL errors",
       {bearer},
       inJSON("POST", "/teams/graphql", 200, R"({"errors":[{"message":")", R"("}]})"),
       [&] { return errorOf(team::NewSDK(settings, persona).ListTeams(ctx)); }},
      {"a team create's message",
       {bearer},
       inJSON("POST", "/teams/graphql", 200, R"({"data":{"createTeam":{"message":")", R"("}}})"),
       [&] { return errorOf(team::NewSDK(settings, persona).CreateTeam(ctx, "ml", std::nullopt, false)); }},
      {"a cluster create's message",
       {bearer},
       inJSON("POST", "/cluster/graphql", 200, R"({"data":{"createCluster":{"message":")", R"("}}})"),
       [&] { return errorOf(cluster::NewSDK(settings, persona).Create(ctx, {})); }},
      {"a REST call's status",
       {bearer},
       text("GET", "/things", 500),
       [&] { return errorOf(client::NewRestClient(settings, persona).Get(ctx, "/things")); }},
      {"a refresh refused",
       {refresh},
       text("POST", kToken, 400),
       [&] {
         return errorOf(auth::RefreshTokenIfNeeded(ctx, {signintest::UserJWT(-60), refresh, ""}, &settings));
       }},
      {"a refresh the provider cannot give",
       {refresh},
       text("POST", kToken, 500),
       [&] {
         return errorOf(auth::RefreshTokenIfNeeded(ctx, {signintest::UserJWT(-60), refresh, ""}, &settings));
       }},
      {"a refresh refused with a description",
       {refresh},
       inJSON("POST", kToken, 400, R"({"error":"invalid_grant","error_description":")", R"("})"),
       [&] {
         return errorOf(auth::RefreshTokenIfNeeded(ctx, {signintest::UserJWT(-60), refresh, ""}, &settings));
       }},
      {"a sign-in's poll ended with a description",
       {device},
       [&](const std::string& page) {
         // Sets the device code to the secret, as the sign-in sends back in each poll whatever
         // code it was given.
         AnswerDevice(1, device);
         Fake().On("POST", kToken,
                   {400,
                    {{"Content-Type", "application/json"}},
                    R"({"error":"invalid_grant","error_description":")" + page + R"("})"});
       },
       [&] { return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {})); }},
      {"a sign-in's last failed poll",
       {device},
       [&](const std::string& page) {
         AnswerDevice(100, device);
         // The page also echoes the poll's code verifier.
         Fake().SetResponder([&, page](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
           if (r.path != kToken) return std::nullopt;
           const auto at = r.body.find("code_verifier=");
           // 14 is the length of "code_verifier=". In "code_verifier=abc&x=1" the "&" is at 17, so
           // 17 - 0 - 14 = 3 characters are taken. If the field is the last one, find returns
           // npos, the count becomes huge and substr stops at the end of the body.
           verifier = r.body.substr(at + 14, r.body.find('&', at) - at - 14);
           return testkit::Answer{503, {}, page + "<pre>" + verifier + "</pre>"};
         });
       },
       [&] { return errorOf(auth::FetchAuthTokens(ctx, settings, http::NewClient(), [](const std::string&) {})); }},
      {"a cluster's 404",
       {cluster},
       inJSON("GET", kNamespace, 404, R"({"error":{"code":"not_found","message":")", R"("}})"),
       clusterGet},
      {"a cluster's validation details",
       {cluster},
       inJSON("GET", kNamespace, 422, R"({"detail":[{"loc":["body","name"],"msg":")", R"("}]})"),
       [&] { return validationError(clusterGet()); }},
      {"a cluster's 500",
       {cluster},
       inJSON("GET", kNamespace, 500, R"({"error":{"code":"boom","message":")", R"("}})"),
       clusterGet},
      {"an LXD trust refused in text",
       {trust},
       [&](const std::string& page) { lxdServer.Script("POST", 403, page); },
       [&] {
         return errorOf(lxd::RegisterClientCert(ctx, lxdServer.Url(), lxdServer.ServerCertPem(), trust, cert->CertPEM,
                                                cert->KeyPEM, false));
       }},
      {"an LXD trust refused in JSON",
       {trust},
       [&](const std::string& page) {
         lxdServer.Script("POST", 403, R"({"type":"error","error_code":403,"error":")" + page + R"("})");
       },
       [&] {
         return errorOf(lxd::RegisterClientCert(ctx, lxdServer.Url(), lxdServer.ServerCertPem(), trust, cert->CertPEM,
                                                cert->KeyPEM, false));
       }},
      {"the artifact host's token answer",
       {clientSecret},
       text("POST", kToken, 500),
       [&] { return errorOf(getKeycloakToken(ctx, Fake().Url(), "cid", clientSecret)); }},
      {"the artifact host's manifest",
       {artifact},
       text("GET", "/images/multipass-singlenode/manifest.json", 500),
       [&] { return errorOf(resolveImageChannel(ctx, Fake().Url(), artifact, "latest")); }},
      {"the artifact host's signature",
       {artifact},
       text("GET", "/sign", 502),
       [&] { return errorOf(signArtifactURL(ctx, Fake().Url(), artifact, "/images/x.img")); }},
  };
  // The short page has 3,000 dots of padding and the long one 204,800, each between two echoes. In
  // the long page, the echo at the end can surface only through the whole text that --verbose
  // writes.
  for (const std::size_t pad : {std::size_t{3000}, std::size_t{200} << 10}) {
    for (const Spelling& spelling : spellings()) {
      for (const Place& p : places) {
        SCOPED_TRACE(fmt::format("{}, spelled {}, a page of {} bytes", p.name, spelling.name, pad));
        Fake().SetDefault({404, {}, ""});
        // The responder of the sign-in case would otherwise keep answering the token path for the
        // places that follow, and the verifier would be carried over with it.
        Fake().SetResponder(nullptr);
        verifier.clear();
        p.answer(echoOf(p.secrets, spelling, pad));
        testkit::LogCapture logs;
        const Error err = p.run();
        // A copy, because the verifier is known only after the run and belongs to this round
        // alone.
        std::vector<std::string> secrets = p.secrets;
        if (!verifier.empty()) secrets.push_back(verifier);
        // Counts the shown texts that hold the mark, not the marks in them. Without this count, a
        // place that dropped the server's answer altogether would pass, although it quotes
        // nothing.
        std::size_t marks = 0;
        for (const auto& [place, shown] : shownTexts(err, logs)) {
          SCOPED_TRACE(place);
          for (const auto& secret : secrets) {
            // The plain secret is looked for as well as its spelled form, because parsing the
            // answer may have decoded the echo on the way to the error.
            EXPECT_EQ(shown.find(secret), std::string::npos) << shown.substr(0, 300);
            EXPECT_EQ(shown.find(spelling.spell(secret)), std::string::npos) << shown.substr(0, 300);
          }
          if (shown.find(corvaneerr::kSecretMark) != std::string::npos) ++marks;
        }
        // The line or a detail, and --verbose's whole text where the line cuts the page.
        EXPECT_GE(marks, pad > corvaneerr::kExcerptBytes ? 2u : 1u) << err.Text().substr(0, 300);
      }
    }
  }
}

// Ctrl-C ends the marking of a refused refresh's answer, though the grant
// runs on a context of its own: the call ends within a second with the
// command's "context canceled", and nothing of the answer is shown.
TEST_F(QuotingPlaces, ASignalEndsTheMarkingOfARefusedRefresh) {
  using namespace std::chrono_literals;
  // The echo of this token stands only at the very end of the page, behind 8,388,608 dots. It
  // could be shown only if the whole answer were worked through.
  const std::string refresh = "rt/Refresh+Token&42";
  // The grant reads its answer whole after the signal (a set the provider
  // gives once is not dropped), so the page is one that a loaded machine
  // still reads well within the second in the sanitized build; the
  // marking, which the signal ends, would show its end: the echo of the
  // token.
  const std::string page = std::string(std::size_t{8} << 20, '.') + "<pre>" + refresh + "</pre>";
  testkit::Answer refused{400, {}, page};
  refused.delay = 50ms;  // the signal comes while the grant waits for it
  Fake().On("POST", "/realms/corvane/protocol/openid-connect/token", refused);
  // Cancelling this context stands in for Ctrl-C, the way a command would see it.
  Context command = Context::Background().WithCancel();
  std::chrono::steady_clock::time_point signalled;
  // Waits until the server has seen the request before cancelling, so the signal arrives while the
  // grant is under way. Cancelling earlier could stop the call before anything was sent, and the
  // test would prove nothing about the answer.
  std::thread signal([&] {
    EXPECT_TRUE(Fake().WaitForRequests(1, 30s));
    signalled = std::chrono::steady_clock::now();
    command.Cancel();
  });
  testkit::LogCapture logs;
  auto got = auth::RefreshTokenIfNeeded(command, {signintest::UserJWT(-60), refresh, ""}, &settings);
  const auto took = std::chrono::steady_clock::now() - signalled;
  signal.join();
  ASSERT_FALSE(got);
  // The cancellation must win over the 400. Otherwise the user would be told that the session has
  // expired, although the command was merely interrupted.
  EXPECT_TRUE(got.error().Has<ContextCanceled>()) << got.error().Text().substr(0, 300);
  EXPECT_THAT(got.error().Text(), ::testing::EndsWith("context canceled"));
  EXPECT_LT(took, 1s);
  for (const auto& [place, shown] : shownTexts(got.error(), logs)) {
    SCOPED_TRACE(place);
    EXPECT_EQ(shown.find(refresh), std::string::npos);
    // A run of dots would be the page's padding, so this catches any part of the answer being
    // shown, not just the token.
    EXPECT_EQ(shown.find("....."), std::string::npos);
  }
}

// Inside a private network namespace, where the fake owns port 443 and the
// cluster's port-less host reaches it.
class QuotingPlacesNetnsTest : public testkit::OnPort443<testkit::PlatformTest> {};

// Every client that sends a cluster token marks it, and the credentials a
// request carries, in its refusals, though it sends through a client of its
// own: the tarnwell-web requests and a fileset's upload.
TEST_F(QuotingPlacesNetnsTest, EveryClientOfAClusterTokenMarksItInARefusal) {
  using namespace std::chrono_literals;
  const std::string cluster = "ct/Cluster+Token&9", clientSecret = "cs/Client+Secret&3";
  // Scripts the token answer and returns an empty cache, so each client built with it has to fetch
  // the token and sends exactly the one looked for in the refusals.
  auto token = [&] {
    Fake().On("POST", "/cluster/clusters/c1/token",
              {200,
               {{"Content-Type", "application/json"}},
               json::Marshal(json::Value{{"accessToken", cluster}, {"expiresIn", 3600}})});
    return client::NewClusterTokenCache(0.8, std::chrono::seconds(60));
  };
  // `before` and `after` wrap the page in the answer. The deploy case leaves them empty and sends
  // the bare page, and the upload case places it in an error message.
  struct Case {
    std::string name, method, path;
    std::vector<std::string> secrets;
    std::string before, after;  // of the page in the answer
    std::function<Error()> run;
  };
  const Case cases[] = {
      {"a tarnwell-web deploy refused",
       "POST",
       "/tarnwell/deploy",
       {cluster, clientSecret},
       "",
       "",
       [&] {
         const json::Value body = {{"settings", {{"keycloak", {{"client_secret", clientSecret}}}}}};
         // The body is free-form JSON, so the caller names the secrets in it through the last
         // argument. The cluster token is not listed there, yet it has to be marked as well.
         auto r = tarnwell::RequestClusterService(ctx, &settings, persona, token(), "c1", "", "POST", "/deploy", 30s,
                                                  std::nullopt, body, {clientSecret});
         // A refusal is not an error at this level: the 500 comes back as a response with status
         // and text. Only a request that got no response ends here, and its text would then lack
         // the expected mark.
         if (!r) return r.error();
         // As the command quotes it.
         return corvaneerr::Quoting(fmt::format("deploy request failed (status {}): ", r->StatusCode),
                                    std::move(r->Text));
       }},
      {"a fileset's upload refused",
       "PUT",
       "/tarnwell/nemo/datasets/fs1/files",
       {cluster},
       R"({"error":{"code":"boom","message":")",
       R"("}})",
       [&] {
         // Unlike ClusterGet, no HTTP client is passed in, so the one the library makes for itself
         // is tested. That is why the fake has to be reachable on port 443.
         auto cl = tarnwell::NewClient(&settings, persona, token(), "c1");
         if (!cl) return cl.error();
         // The size given to Upload, 4, matches the four bytes of "data".
         std::istringstream in("data");
         return errorOf(train::NewFilesets(*cl).Upload(ctx, "fs1", "a.txt", in, 4, {}));
       }},
  };
  for (const std::size_t pad : {std::size_t{3000}, std::size_t{200} << 10}) {
    for (const Spelling& spelling : spellings()) {
      for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, spelled {}, a page of {} bytes", c.name, spelling.name, pad));
        // Scripted anew in each round, as the page changes with the spelling and the padding.
        Fake().On(c.method, c.path,
                  {500, {{"Content-Type", "application/json"}}, c.before + echoOf(c.secrets, spelling, pad) + c.after});
        testkit::LogCapture logs;
        const Error err = c.run();
        std::size_t marks = 0;
        for (const auto& [place, shown] : shownTexts(err, logs)) {
          SCOPED_TRACE(place);
          for (const auto& secret : c.secrets) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << shown.substr(0, 300);
            EXPECT_EQ(shown.find(spelling.spell(secret)), std::string::npos) << shown.substr(0, 300);
          }
          if (shown.find(corvaneerr::kSecretMark) != std::string::npos) ++marks;
        }
        // The same rule as for the other places: a page too long for the excerpt must be marked
        // both where it is cut and where it is written whole.
        EXPECT_GE(marks, pad > corvaneerr::kExcerptBytes ? 2u : 1u) << err.Text().substr(0, 300);
      }
    }
  }
}

}  // namespace
}  // namespace zrk::cmd
