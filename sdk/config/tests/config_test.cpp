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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithURL(c.corvane).GetURLForProfile(c.prefix), c.want) << c.corvane << " " << c.prefix;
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
