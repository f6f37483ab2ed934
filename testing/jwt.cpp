/*
 * Builds test tokens in layers: UserJWT assembles claims, UnsignedJWT serialises them under
 * kJWTHeader, and RawJWT encodes both texts unchecked and appends a fixed signature.
 */
#include "testing/jwt.hpp"

#include "core/base/base64.hpp"

namespace zrk::testkit {

std::int64_t UnixNow() { return UnixIn(std::chrono::seconds(0)); }

std::int64_t UnixIn(std::chrono::seconds in) {
  return std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() + in).time_since_epoch())
      .count();
}

std::string RawJWT(std::string_view header, std::string_view claims) {
  return Base64URLEncode(header) + "." + Base64URLEncode(claims) + ".c2ln";
}

std::string UnsignedJWT(const json::Value& claims) { return RawJWT(kJWTHeader, claims.dump()); }

std::string UserJWT(std::chrono::seconds in, std::string_view tag, const TokenUser& user) {
  // Extra claims go in first, so the ones set below win on a clash; an extra that is not an object
  // is dropped.
  json::Value claims = user.extra.is_object() ? user.extra : json::Value::object();
  claims["exp"] = UnixIn(in);
  claims["email"] = user.email;
  claims["jti"] = std::string(tag);
  claims["organization"] = {{"acme", {{"id", user.orgID}}}};
  return UnsignedJWT(claims);
}

}  // namespace zrk::testkit
