// What an error of a server's answer of any length costs: the answer is
// moved into the error, not copied, and the error report of --verbose writes
// it whole, escaped piece by piece, so that it takes some KiB beside the
// answer that the error keeps, where the escaped text in one string (four
// times the answer) and its copies took many times the answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cmd/errors.hpp"
#include "cmd/provision/artifacts.hpp"
#include "core/base/log.hpp"
#include "internal/lxd/lxd.hpp"
#include "internal/output/sink.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/team/team.hpp"
#include "sdk/team/tests/support.hpp"
#include "sdk/train/train.hpp"
#include "testing/heap_count.hpp"

namespace zrk::cmd {
namespace {

class ErrorsHeapTest : public servicetest::ServiceTest {
 protected:
  void TearDown() override {
    auth::SetPollTimerForTesting({});
    ServiceTest::TearDown();
  }
};

template <class T>
Error errorOf(const Expected<T>& r) {
  return r ? Error::New("no error") : r.error();
}

// Answers of 16 MiB, as escaping one byte at a time is slow in the
// sanitized build (200 MiB take a hundred seconds there): `--verbose team
// list` against an HTTP 500 of ESC bytes, and an LXD server's refusal that
// is no JSON. The fetch holds the answer once, its secrets marked where it
// lies; the report's memory does not grow with it. So do the other places
// that quote an answer: an LXD error's text taken from its body, a
// GraphQL refusal kept for the detail of its error, a REST status, the
// artifact host's, the identity provider's refusals (a JSON error
// description, a page of text, the device flow's) and a sign-in whose every
// poll answers 503.
TEST_F(ErrorsHeapTest, ALongAnswerIsHeldOnceAndWrittenWholeInPieces) {
  constexpr std::size_t kBody = std::size_t{16} << 20;
  auto cert = lxd::GenerateClientCertificate();
  ASSERT_TRUE(cert) << cert.error().Text();
  struct Case {
    std::string name;
    std::function<void()> answer;  // set before the fetch is counted
    std::function<Error()> fetch;
    std::string line;        // how the error line starts
    std::size_t shownBytes;  // of each byte of the answer under --verbose
    double times = 1.5;      // the most the fetch takes, in answers
  };
  const std::string kToken = "/realms/corvane/protocol/openid-connect/token";
  const std::string big(kBody, 'x');
  const std::string described = json::Marshal(json::Value{{"error", "invalid_request"}, {"error_description", big}});
  const auth::TokenSet expired{testkit::UserJWT(std::chrono::seconds(-60)), "r-1", ""};
  // A sign-in of three polls, whose waits take no time.
  Context::Clock::time_point now{};
  auth::SetPollTimerForTesting({.now = [&] { return now; },
                                .sleep = [&](const Context&, Context::Clock::duration d) -> Status {
                                  now += d;
                                  return {};
                                }});
  config::Settings signIn = settings;
  signIn.OIDCMaxPollTime = 10;
  auto deviceCode = [&] {
    Fake().On("POST", "/realms/corvane/device",
              testkit::Answer{200,
                              {{"Content-Type", "application/json"}},
                              json::Marshal(json::Value{
                                  {"device_code", "dc-1"},
                                  {"user_code", "AB-CD"},
                                  {"verification_uri_complete", Fake().Url("auth.corvane.localhost") + "/device?c=1"},
                                  {"interval", 4}})});
  };
  auto signedIn = [&] { return errorOf(auth::FetchAuthTokens(ctx, signIn, http::NewClient(), nullptr)); };
  // A cluster's client, its token exchanged with the platform.
  auto toFake = testkit::ClusterToFake(Fake(), "c1");
  auto onCluster = [&](const std::function<Error(tarnwell::Client&)>& call) {
    Fake().On("POST", "/cluster/clusters/c1/token",
              testkit::Answer{
                  200, {{"Content-Type", "application/json"}}, R"({"accessToken":"ct-1234567890","expiresIn":3600})"});
    auto cl = tarnwell::NewClient(&settings, persona, client::NewClusterTokenCache(0.8, std::chrono::seconds(60)), "c1",
                                  {tarnwell::WithHTTPClient(toFake)});
    if (!cl) return cl.error();
    return call(*cl);
  };
  auto clusterCall = [&] {
    return onCluster([&](tarnwell::Client& cl) {
      return errorOf(tarnwell::Check(cl.NamespaceGetWithResponse(ctx, "ns1", nullptr)));
    });
  };
  const std::string envelope = json::Marshal(json::Value{{"error", {{"code", "boom"}, {"message", big}}}});
  const Case cases[] = {
      {"a team list's HTTP 500 of escapes",
       [&] {
         Fake().On("POST", "/teams/graphql", testkit::Answer{500, {}, std::string(kBody, '\x1b')});
       },
       [&] {
         auto teams = team::NewSDK(settings, persona).ListTeams(ctx);
         return teams ? Error::New("no error") : teams.error();
       },
       "Error: listing teams: GraphQL server error: HTTP 500: \\x1b\\x1b", 4},
      {"an LXD refusal that is no JSON",
       [&] {
         Fake().SetDefault(testkit::Answer{500, {}, std::string(kBody, 'x')});
       },
       [&] {
         auto removed = lxd::RemoveClientCert(Fake().Url(), Fake().Cert().certPem, cert->CertPEM, cert->KeyPEM);
         return removed ? Error::New("no error") : removed.error();
       },
       "Error: LXD API error: HTTP 500: xxx", 1},
      {"an LXD refusal in JSON",
       [&] {
         Fake().SetDefault(testkit::Answer{500, {}, json::Marshal(json::Value{{"type", "error"}, {"error", big}})});
       },
       [&] {
         auto removed = lxd::RemoveClientCert(Fake().Url(), Fake().Cert().certPem, cert->CertPEM, cert->KeyPEM);
         return removed ? Error::New("no error") : removed.error();
       },
       "Error: LXD API error: HTTP 500: xxx", 1},
      {"a team list refused as unauthorized",
       [&] {
         Fake().On("POST", "/teams/graphql", testkit::Answer{401, {}, big});
       },
       [&] { return errorOf(team::NewSDK(settings, persona).ListTeams(ctx)); },
       "Error: listing teams: authentication failed: HTTP 401", 1},
      {"a REST call's status",
       [&] {
         Fake().On("GET", "/things", testkit::Answer{500, {}, big});
       },
       [&] { return errorOf(client::NewRestClient(settings, persona).Get(ctx, "/things")); },
       "Error: HTTP 500 from GET ", 1},
      {"a cluster's error envelope",
       [&] {
         Fake().On("GET", "/tarnwell/namespace/ns1", testkit::Answer{500, {}, envelope});
       },
       // The error keeps the raw body (its readers look for members beside
       // the envelope) and the envelope's message decoded from it.
       clusterCall, "Error: tarnwell-web: HTTP 500 boom: xxx", 1, 2.1},
      {"a cluster's error envelope marked as JSON",
       [&] {
         Fake().On("GET", "/tarnwell/namespace/ns1",
                   testkit::Answer{500, {{"Content-Type", "application/json"}}, envelope});
       },
       // The same two in the client's record of the answer: its body and
       // the envelope decoded for that status.
       clusterCall, "Error: tarnwell-web: HTTP 500 boom: xxx", 1, 2.1},
      {"a cluster's refusal that is no envelope",
       [&] {
         Fake().On("GET", "/tarnwell/namespace/ns1", testkit::Answer{502, {}, big});
       },
       clusterCall, "Error: tarnwell-web: HTTP 502", 0},
      {"a run's page of log lines refused",
       [&] {
         Fake().On("GET", "/tarnwell/nemo/training-runs/r1/logs", testkit::Answer{502, {}, big});
       },
       [&] {
         return onCluster(
             [&](tarnwell::Client& cl) { return errorOf(train::NewTrainingRuns(cl).Logs(ctx, "r1", {})); });
       },
       "Error: tarnwell-web: HTTP 502", 0},
      {"the artifact host's token answer",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{500, {}, big});
       },
       [&] { return errorOf(getKeycloakToken(ctx, Fake().Url(), "cid", "client-secret-1")); },
       "Error: token request failed: HTTP 500: xxx", 1},
      {"the artifact host's manifest",
       [&] {
         Fake().On("GET", "/images/multipass-singlenode/manifest.json", testkit::Answer{500, {}, big});
       },
       [&] { return errorOf(resolveImageChannel(ctx, Fake().Url(), "bearer-1234567890", "latest")); },
       "Error: fetching ", 1},
      {"a refresh refused with a JSON error description",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{400, {}, described});
       },
       [&] { return errorOf(auth::RefreshAccessToken(ctx, expired, settings)); },
       "Error: token refresh failed with status 400: {\"error\":\"invalid_request\",\"error_description\":\"xxx", 1},
      {"a refresh refused with text",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{400, {}, big});
       },
       [&] { return errorOf(auth::RefreshAccessToken(ctx, expired, settings)); },
       "Error: token refresh failed with status 400: xxx", 1},
      {"the device code refused",
       [&] {
         Fake().On("POST", "/realms/corvane/device", testkit::Answer{503, {}, described});
       },
       signedIn, "Error: failed to retrieve device verification code from auth provider", 1},
      {"a poll's error description",
       [&] {
         deviceCode();
         Fake().On("POST", kToken, testkit::Answer{400, {}, described});
       },
       signedIn, "Error: the identity provider ended the login: invalid_request (xxx", 1},
      {"every poll answered 503",
       [&] {
         deviceCode();
         Fake().SetDefault(testkit::Answer{503, {}, big});
       },
       signedIn,
       "Error: login process was not completed in time, please try again (the last poll of the identity provider "
       "failed: HTTP 503: xxx",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    std::optional<Error> err;
    const std::size_t fetched = testkit::HeapPeakOf([&] { err = c.fetch(); });
    ASSERT_TRUE(err);

    // Standard error as a count of its bytes.
    std::size_t logged = 0;
    log::Default().SetSink([&](std::string_view piece) { logged += piece.size(); });
    const log::Level level = log::GetLevel();
    log::SetLevel(log::Level::Debug);
    output::StringSink line;
    const std::size_t reported = testkit::HeapPeakOf([&] { ASSERT_TRUE(reportError(line, nullptr, *err, true)); });
    log::SetLevel(level);
    log::Default().SetSink({});

    EXPECT_TRUE(line.text.starts_with(c.line)) << line.text.substr(0, 80);
    EXPECT_LT(line.text.size(), 70u << 10);
    // The whole answer, each byte as it is shown, after the record's head.
    if (c.shownBytes) {
      EXPECT_GT(logged, c.shownBytes * kBody);
    }
    EXPECT_LT(logged, c.shownBytes * kBody + 1024);
    // The answer once, and a little beside it.
    EXPECT_LT(fetched, c.times * kBody) << fetched / 1024 << " KiB to fetch an answer of " << kBody / 1024 << " KiB";
    // Beside the answer the error keeps, the report takes a sliver of it: the
    // error line (64 KiB of text) and a piece of the answer being written.
    EXPECT_LT(reported, kBody / 16) << reported / 1024 << " KiB to report an answer of " << kBody / (1 << 20)
                                    << " MiB (the fetch: " << fetched / (1 << 20) << " MiB)";
  }
}

}  // namespace
}  // namespace zrk::cmd
