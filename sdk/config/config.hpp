#pragma once
// Settings of one platform endpoint and the service URLs derived from it.
//
// Only the web-app URL is configured; every service host is that host with
// its first label replaced by the service's own label.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/url/url.hpp"

namespace zrk::config {

struct Settings {
  std::vector<std::string> SupportedClouds;  // "supported_clouds"
  std::string CorvaneURL;                    // "corvane_url"
  std::string OIDCClientID;                  // "oidc_client_id"
  std::int64_t OIDCMaxPollTime = 0;          // "oidc_max_poll_time", seconds

  // The URL of the service whose first host label is `prefix`: the host of
  // CorvaneURL (as ParseCorvaneURL reads it) with its first label replaced,
  // its port, path, query and fragment kept, behind "ldaps://" for
  // "openldap" and "https://" otherwise; the prefix alone when the host has
  // one label only. A URL that does not parse follows the prefix and a dot
  // whole but for its scheme, so that the result does not parse either.
  std::string GetURLForProfile(std::string_view prefix) const;

  std::string GetAuthURL() const;    // "auth"
  std::string GetApisURL() const;    // "apis"
  std::string GetTunnelURL() const;  // "tunnel"
  std::string GetLDAPURL() const;    // "openldap"

  // The authentication URL without its scheme, then "/realms/corvane".
  std::string OIDCDomain() const;
  // The authentication URL, then "/realms/corvane/protocol/openid-connect/token".
  std::string OIDCTokenURL() const;

  bool operator==(const Settings&) const = default;
};

// The platform URL as every use reads it (url::Parse, RFC 3986: the
// authority ends at the first '/', '?' or '#'). A text without "//" stands
// for an authority and what follows it ("app.example.com:8443/ui").
Expected<url::URL> ParseCorvaneURL(std::string_view text);

// Refuses a platform URL that does not parse as ParseCorvaneURL reads it, or
// that holds a user name or password: sign-in is by the device flow, and the
// URL is passed on to programs and to the platform. The error does not quote
// it. An empty URL passes (the commands that need one say so).
Status CheckCorvaneURL(std::string_view url);

// The platform defaults for a new profile.
Settings NewSettings();

}  // namespace zrk::config

// The stored form: the four members always written, in this order.
template <>
struct zrk::json::Record<zrk::config::Settings> {
  using S = zrk::config::Settings;
  static constexpr auto fields = std::make_tuple(
      json::Field("supported_clouds", &S::SupportedClouds), json::Field("corvane_url", &S::CorvaneURL),
      json::Field("oidc_client_id", &S::OIDCClientID), json::Field("oidc_max_poll_time", &S::OIDCMaxPollTime));
};
