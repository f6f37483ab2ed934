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

// Whether a text without "//" starts with a scheme and its colon, as in
// "https:/h" or "https:", rather than with a host and its port ("h:8443").
bool SchemeWithoutAuthority(std::string_view text) {
  if (text.find("//") != std::string_view::npos) return false;
  const size_t colon = text.find_first_of(":/?#");
  if (colon == std::string_view::npos || text[colon] != ':') return false;
  return colon + 1 == text.size() || std::string_view("/?#").find(text[colon + 1]) != std::string_view::npos;
}

}  // namespace

Expected<url::URL> ParseCorvaneURL(std::string_view text) {
  if (text.find("//") == std::string_view::npos) return url::Parse("//" + std::string(text));
  return url::Parse(text);
}

Status CheckCorvaneURL(std::string_view url) {
  if (url.empty()) return {};
  auto parsed = ParseCorvaneURL(url);
  // The parser's own text may quote a piece of the URL: a password's.
  if (!parsed) {
    const std::string_view rest = AfterScheme(url);
    if (!ParseCorvaneURL(rest.substr(0, rest.find_first_of("/?#"))))
      return Fail(
          "the platform URL does not parse: after \"//\" and up to the first \"/\", \"?\" or \"#\", it must "
          "name a host and an optional decimal port");
    return Fail("the platform URL does not parse: its scheme, a character or a %-escape is invalid");
  }
  if (parsed->UserInfo)
    return Fail("a user name or password has no place in the platform URL: sign-in is by the device flow (zrk login)");
  // Every other host is derived from this one: without it they would be
  // single labels ("auth"), which a resolver may take anywhere.
  if (!parsed->Host || parsed->Host->empty() || SchemeWithoutAuthority(url))
    return Fail("the platform URL names no host: it must be https://HOST, with an optional port and path");
  return {};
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
  std::string out = prefix == "openldap" ? "ldaps://" : "https://";
  out.append(prefix);
  auto u = ParseCorvaneURL(CorvaneURL);
  // A URL that does not parse goes on whole behind the prefix, where it
  // still does not parse: nothing is sent to a host read out of it.
  if (!u) return out.append(".").append(AfterScheme(CorvaneURL));
  if (!u->Host || u->Host->starts_with('[')) return out;
  // Every label after the first is kept: dropping trailing labels would move
  // the host into another domain, which then receives our tokens.
  const size_t dot = u->Host->find('.');
  if (dot == std::string::npos) return out;
  out.append(*u->Host, dot);
  if (!u->Port.empty()) out.append(":").append(u->Port);
  out.append(u->Path);
  if (u->RawQuery) out.append("?").append(*u->RawQuery);
  if (u->Fragment) out.append("#").append(*u->Fragment);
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
