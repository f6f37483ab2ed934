#include "sdk/config/config.hpp"

#ifndef ZRK_DEFAULT_CORVANE_URL
#error "ZRK_DEFAULT_CORVANE_URL must be defined by the build"
#endif

namespace zrk::config {
namespace {

constexpr std::string_view kRealmPath = "/realms/corvane";

// The text after the first "//", or all of it.
std::string_view AfterScheme(std::string_view s) {
  const size_t pos = s.find("//");
  return pos == std::string_view::npos ? s : s.substr(pos + 2);
}

}  // namespace

Status CheckCorvaneURL(std::string_view url) {
  if (url.substr(0, url.find_first_of("?#")).find('@') == std::string_view::npos) return {};
  return Fail("a user name or password has no place in the platform URL: sign-in is by the device flow (zrk login)");
}

Settings NewSettings() {
  Settings s;
  s.SupportedClouds = {"maas", "localhost", "lxd", "aws", "gcp", "azure", "on-premises", "k8s"};
  s.CorvaneURL = ZRK_DEFAULT_CORVANE_URL;
  s.OIDCClientID = "default";
  s.OIDCMaxPollTime = 300;
  return s;
}

std::string Settings::GetURLForProfile(std::string_view prefix) const {
  // Every label after the first is kept: dropping trailing labels would move
  // the host into another domain, which then receives our tokens.
  const std::string_view rest = AfterScheme(CorvaneURL);
  const size_t dot = rest.find('.');
  std::string out = prefix == "openldap" ? "ldaps://" : "https://";
  out.append(prefix);
  if (dot != std::string_view::npos) out.append(rest.substr(dot));
  return out;
}

std::string Settings::GetAuthURL() const { return GetURLForProfile("auth"); }
std::string Settings::GetApisURL() const { return GetURLForProfile("apis"); }
std::string Settings::GetTunnelURL() const { return GetURLForProfile("tunnel"); }
std::string Settings::GetLDAPURL() const { return GetURLForProfile("openldap"); }

std::string Settings::OIDCDomain() const {
  std::string out(AfterScheme(GetAuthURL()));
  out.append(kRealmPath);
  return out;
}

std::string Settings::OIDCTokenURL() const {
  std::string out = GetAuthURL();
  out.append(kRealmPath).append("/protocol/openid-connect/token");
  return out;
}

}  // namespace zrk::config
