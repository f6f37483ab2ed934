// What an error of a server's answer of any length costs: the answer is
// moved into the error, not copied, and the error report of --verbose writes
// it whole, escaped piece by piece, so that it takes some KiB beside the
// answer that the error keeps, where the escaped text in one string (four
// times the answer) and its copies took many times the answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cmd/errors.hpp"
#include "core/base/log.hpp"
#include "internal/lxd/lxd.hpp"
#include "internal/output/sink.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/team/team.hpp"
#include "sdk/team/tests/support.hpp"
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
// is no JSON. The fetch holds the answer once; the report's memory does not
// grow with it. The identity provider's refusals (a JSON error
// description, a page of text, the device flow's) take the answer once too,
// as does a sign-in whose every poll answers 503.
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
    double times = 1.2;      // the most the fetch takes, in answers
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
      {"a refresh refused with a JSON error description",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{400, {}, described});
       },
       [&] { return errorOf(auth::RefreshAccessToken(ctx, expired, settings)); },
       "Error: token refresh failed with status 400: {\"error\":\"invalid_request\",\"error_description\":\"xxx", 1,
       1.5},
      {"a refresh refused with text",
       [&] {
         Fake().On("POST", kToken, testkit::Answer{400, {}, big});
       },
       [&] { return errorOf(auth::RefreshAccessToken(ctx, expired, settings)); },
       "Error: token refresh failed with status 400: xxx", 1, 1.5},
      {"the device code refused",
       [&] {
         Fake().On("POST", "/realms/corvane/device", testkit::Answer{503, {}, described});
       },
       signedIn, "Error: failed to retrieve device verification code from auth provider", 1, 1.5},
      {"a poll's error description",
       [&] {
         deviceCode();
         Fake().On("POST", kToken, testkit::Answer{400, {}, described});
       },
       signedIn, "Error: the identity provider ended the login: invalid_request (xxx", 1, 1.5},
      {"every poll answered 503",
       [&] {
         deviceCode();
         Fake().SetDefault(testkit::Answer{503, {}, big});
       },
       signedIn,
       "Error: login process was not completed in time, please try again (the last poll of the identity provider "
       "failed: HTTP 503: xxx",
       1, 1.5},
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
    EXPECT_GT(logged, c.shownBytes * kBody);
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
