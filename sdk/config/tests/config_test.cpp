#include "sdk/config/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zrk::config {
namespace {

Settings WithURL(std::string url) {
  Settings s;
  s.CorvaneURL = std::move(url);
  return s;
}

TEST(Settings, URLForProfile) {
  struct Case {
    std::string corvane, prefix, want;
  };
  const Case cases[] = {
      {"https://app.example.com", "apis", "https://apis.example.com"},
      {"https://app.dev.example.com", "auth", "https://auth.dev.example.com"},
      // Every label after the first survives, also a fifth and later one.
      {"https://app.a.b.example.com", "apis", "https://apis.a.b.example.com"},
      {"https://app.a.b.c.example.com:8443/x", "auth", "https://auth.a.b.c.example.com:8443/x"},
      {"https://app.example.com:8443/ui", "tunnel", "https://tunnel.example.com:8443/ui"},
      {"app.example.com", "openldap", "ldaps://openldap.example.com"},
      {"http://localhost:8080", "auth", "https://auth"},
      {"http://app.example.com", "apis", "https://apis.example.com"},
      {"ldaps://app.example.com", "tunnel", "https://tunnel.example.com"},
      {"https://app.example.com", "openldap", "ldaps://openldap.example.com"},
      {"", "tunnel", "https://tunnel"},
      {"https://", "apis", "https://apis"},
      // The host is the URL's authority, which ends at the first '/', '?'
      // or '#': a dot or an '@' after it is no part of the host.
      {"https://localhost?x.evil.example", "auth", "https://auth"},
      {"http://localhost:8080/a.b", "apis", "https://apis"},
      {"https://app.example.com?q=a.b@c", "apis", "https://apis.example.com?q=a.b@c"},
      {"https://app.example.com#f.g", "auth", "https://auth.example.com#f.g"},
      {"https://[fd00::1]:8443/x.y", "auth", "https://auth"},
      // User information never goes on; a URL that does not parse gives
      // one that does not parse either.
      {"https://alice:pw@app.example.com/ui", "tunnel", "https://tunnel.example.com/ui"},
      {"https://alice:pa?ss@app.localhost", "auth", "https://auth.alice:pa?ss@app.localhost"},
      {"https://app.example.com:80x", "apis", "https://apis.app.example.com:80x"},
  };
  for (const auto& c : cases) {
    const std::string got = WithURL(c.corvane).GetURLForProfile(c.prefix);
    EXPECT_EQ(got, c.want) << c.corvane << " " << c.prefix;
    EXPECT_EQ(url::Parse(got).has_value(), ParseCorvaneURL(c.corvane).has_value()) << c.corvane;
  }
}

TEST(Settings, NamedServiceURLs) {
  const Settings s = WithURL("http://app.dev.example.com:8443");
  EXPECT_EQ(s.GetAuthURL(), "https://auth.dev.example.com:8443");
  EXPECT_EQ(s.GetApisURL(), "https://apis.dev.example.com:8443");
  EXPECT_EQ(s.GetTunnelURL(), "https://tunnel.dev.example.com:8443");
  EXPECT_EQ(s.GetLDAPURL(), "ldaps://openldap.dev.example.com:8443");
  EXPECT_EQ(s.OIDCDomain(), "auth.dev.example.com:8443/realms/corvane");
  EXPECT_EQ(s.OIDCTokenURL(), "https://auth.dev.example.com:8443/realms/corvane/protocol/openid-connect/token");
}

TEST(Settings, OIDCURLs) {
  EXPECT_EQ(WithURL("https://app.example.com").OIDCDomain(), "auth.example.com/realms/corvane");
  const Settings empty;
  EXPECT_EQ(empty.GetAuthURL(), "https://auth");
  EXPECT_EQ(empty.OIDCTokenURL(), "https://auth/realms/corvane/protocol/openid-connect/token");
  EXPECT_EQ(empty.OIDCDomain(), "auth/realms/corvane");
}

// One reading of the URL for the check and for every use: the host and
// port end at the first '/', '?' or '#', and the refusals quote nothing of
// the URL, where a password may stand.
TEST(Settings, CheckReadsThePlatformURLAsItIsUsed) {
  const std::string credentials =
      "a user name or password has no place in the platform URL: sign-in is by the device flow (zrk login)";
  const std::string badHost =
      "the platform URL does not parse: after \"//\" and up to the first \"/\", \"?\" or \"#\", it must name a "
      "host and an optional decimal port";
  const std::string badText = "the platform URL does not parse: its scheme, a character or a %-escape is invalid";
  const std::string noHost = "the platform URL names no host: it must be https://HOST, with an optional port and path";
  struct Case {
    std::string url, refusal;  // "": accepted
  };
  const Case cases[] = {
      {"", ""},
      {"https://app.example.com", ""},
      {"https://app.example.com:8443/ui", ""},
      {"app.example.com", ""},
      {"https://app.example.com/?who=a@b", ""},
      {"https://app.example.com/a@b#c@d", ""},
      {"https://[fd00::1]:8443", ""},
      {"https://alice:pw@app.example.com", credentials},
      {"https://alice@app.example.com/x?y=1", credentials},
      {"alice:pw@app.example.com", credentials},
      {"https://a@b@app.example.com", credentials},
      // The password ends the authority: what is left there is no host and port.
      {"https://alice:pa?ss@app.localhost", badHost},
      {"https://alice:pa#ss@app.localhost", badHost},
      {"https://alice:pa/ss@app.localhost", badHost},
      {"https://app.example.com:84x3", badHost},
      {"https://[fd00::1/x", badHost},
      {"https://app example.com", badHost},
      {"https://app.example.com/%zz", badText},
      {"https://app.example.com/\x01", badText},
      {"ht tp://app.example.com", badText},
      // A scheme without "//", or no host after it, names no host to derive
      // the others from; nor is what follows it read as a host.
      {"https:/alice:pw@evil.localhost", noHost},
      {"https:", noHost},
      {"HTTPS:?x", noHost},
      {"https://", noHost},
      {"https:///app.example.com", noHost},
      {"https://:443", noHost},
      {"app.example.com//x", noHost},
      {"app.example.com:8443", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto st = CheckCorvaneURL(c.url);
    if (c.refusal.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.refusal);
    }
  }
}

TEST(Settings, Defaults) {
  const Settings s = NewSettings();
  const std::vector<std::string> clouds = {"maas", "localhost", "lxd", "aws", "gcp", "azure", "on-premises", "k8s"};
  EXPECT_EQ(s.SupportedClouds, clouds);
  EXPECT_TRUE(s.CorvaneURL.starts_with("https://app.")) << s.CorvaneURL;
  EXPECT_EQ(s.OIDCClientID, "default");
  EXPECT_EQ(s.OIDCMaxPollTime, 300);
}

}  // namespace
}  // namespace zrk::config
