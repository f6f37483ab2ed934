#pragma once
// Unsigned tokens for tests: the program reads a token's claims but never
// checks its signature, so a fixed one does. The segments are encoded with
// zrk::Base64URLEncode (core/base/base64.hpp).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace zrk::testkit {

inline constexpr std::string_view kJWTHeader = R"({"alg":"RS256","typ":"JWT"})";

// Seconds since the epoch, now and `in` from now.
std::int64_t UnixNow();
std::int64_t UnixIn(std::chrono::seconds in);

// header.claims.signature from the texts as given, so that a test can make
// malformed ones.
std::string RawJWT(std::string_view header, std::string_view claims);
std::string UnsignedJWT(const json::Value& claims);

// Who the usual user token speaks for.
struct TokenUser {
  std::string email = "u@acme.test";
  std::string orgID = "o1";                   // of the organisation "acme"
  json::Value extra = json::Value::object();  // further claims
};

// The usual user's access token: it expires `in` from now and carries the
// e-mail, the organisation and `tag` as its id, which keeps tokens apart.
std::string UserJWT(std::chrono::seconds in, std::string_view tag = "a", const TokenUser& user = {});

}  // namespace zrk::testkit
