// User names and passwords in URLs, as the built program meets them: a proxy
// setting it cannot use never shows its credentials, on any request path,
// and a platform URL that carries them is refused where it is set and where
// it is stored.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/platform/tests/profile_support.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::Result;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cr3t";

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class CredentialsE2ETest : public testutil::PlatformHomeTest {
 protected:
  // Neither part of the credentials anywhere in what the run printed.
  static void ExpectNoCredentials(const Result& r) {
    for (const char* secret : {kUser, kPassword}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
      EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    }
  }
};

// Proxy settings that libcurl refuses, each quoted back without its user
// information, through the variables it reads.
TEST_F(CredentialsE2ETest, AnUnusableProxyIsQuotedWithoutItsCredentials) {
  struct Case {
    std::string proxy, shown;
  };
  const std::string userinfo = std::string(kUser) + ":" + kPassword;
  const Case cases[] = {
      {"http://" + userinfo + "@127.0.0.1:99999", "'http://***@127.0.0.1:99999'"},  // bad port
      {"http://" + std::string(kUser) + ":s3c r3t@127.0.0.1:3128", "'http://***@127.0.0.1:3128'"},
      {"gopher://" + userinfo + "@127.0.0.1:3128", "'gopher://***@127.0.0.1:3128'"},  // unknown scheme
      {"http://" + userinfo + "@[::1:3128", "'http://***@[::1:3128'"},                // bad IPv6 literal
      // Longer than libcurl's text: quoted cut inside the password.
      {"http://" + std::string(kUser) + ":" + Repeated(kPassword, 40) + "@127.0.0.1:99999", "'http://***"},
      {"socks5h://" + std::string(kUser) + ":" + Repeated(kPassword, 40) + "@127.0.0.1:99999", "'socks5h://***"},
  };
  // Each request path: GraphQL, REST, the token refresh, the device flow's
  // debug record.
  enum class Session { Good, DueForRefresh, None };
  struct Path {
    const char* name;
    std::vector<std::string> args;
    Session session = Session::Good;
  };
  const Path paths[] = {
      {"GraphQL", {"team", "list"}},
      {"REST", {"job", "template", "list"}},
      {"token refresh", {"token"}, Session::DueForRefresh},
      {"login", {"login", "-v"}, Session::None},
  };
  const char* variables[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"};
  int n = 0;
  for (const auto& p : paths) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + " " + c.proxy);
      std::filesystem::remove_all(ProfileDir());
      if (p.session == Session::Good) SignIn();
      if (p.session == Session::DueForRefresh) SignIn(signintest::UserJWT(60, "old"), "r-1", "id-1");
      extraEnv = {std::string(variables[n++ % std::size(variables)]) + "=" + c.proxy};
      Result r = Zrk(p.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(c.shown));
      ExpectNoCredentials(r);
    }
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// Sign-in is by the device flow: a platform URL has no use for a user name
// or password, and it goes on to programs and to the platform. It is
// refused where it is set, and a stored one before anything is sent.
TEST_F(CredentialsE2ETest, APlatformURLWithCredentialsIsRefused) {
  const std::string reason =
      "a user name or password has no place in the platform URL: sign-in is by the device flow (zrk login)";
  const std::string withPassword = std::string("https://") + kUser + ":" + kPassword + "@app.corvane.localhost";
  const std::string withUser = std::string("https://") + kUser + "@app.corvane.localhost/x?y=1";
  // A password with a '?' or '#' ends the URL's authority there: what is
  // left of it is no host and port, and the URL is refused as it is read.
  const std::string notParsed =
      "the platform URL does not parse: after \"//\" and up to the first \"/\", \"?\" or \"#\", it must name a "
      "host and an optional decimal port";
  const std::string cutByQuery = std::string("https://") + kUser + ":s3?cr3t@app.corvane.localhost";
  const std::string cutByFragment = std::string("https://") + kUser + ":s3#cr3t@app.corvane.localhost";
  const std::pair<std::string, std::string> cases[] = {
      {withPassword, reason}, {withUser, reason}, {cutByQuery, notParsed}, {cutByFragment, notParsed}};
  for (const auto& [url, why] : cases) {
    SCOPED_TRACE(url);
    for (const auto& args : std::vector<std::vector<std::string>>{{"config", "set", "--corvane-url", url},
                                                                  {"profile", "create", "p2", "--corvane-url", url}}) {
      Result r = Zrk(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: invalid --corvane-url: " + why + "\n");
      ExpectNoCredentials(r);
    }
  }
  // Nothing was stored.
  Result got = Zrk({"config", "get", "--json"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(json::Value::parse(got.out)["corvane_url"], Fake().Url("app.corvane.localhost"));
  EXPECT_EQ(Zrk({"profile", "list"}).out.find("p2"), std::string::npos);
  // A URL without them is still taken, a query with an '@' included.
  Result set = Zrk({"config", "set", "--corvane-url", "https://app.corvane.localhost/?who=a@b"});
  EXPECT_EQ(set.status, 0) << set.err;

  // One stored before: refused by the commands that would send it on.
  SignIn();
  for (const auto& [stored, why] : {std::pair{withPassword, reason}, std::pair{cutByQuery, notParsed}}) {
    testutil::WriteProfile(home.Path(), stored);
    for (const auto& args : std::vector<std::vector<std::string>>{{"team", "list"}, {"login"}, {"whoami"}}) {
      SCOPED_TRACE(stored + " " + ::testing::PrintToString(args));
      Result r = Zrk(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: the corvane_url of profile \"default\" is refused: " + why +
                           "; set it again with 'zrk config set --corvane-url'\n");
      ExpectNoCredentials(r);
    }
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::cmd
