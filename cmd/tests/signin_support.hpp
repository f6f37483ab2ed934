#pragma once
// Pieces shared by the tests of the sign-in commands and the cluster-client
// factory: unsigned tokens and the platform's answers.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace zrk::cmd::signintest {

inline std::string B64URL(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (unsigned char c : in) {
    buf = (buf << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buf >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(buf << (6 - bits)) & 63];
  return out;
}

inline std::string Token(std::string_view header, std::string_view claims) {
  return B64URL(header) + "." + B64URL(claims) + ".c2ln";
}

inline std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An unsigned access token of ada@example.org that expires `in` seconds from
// now; `tag` keeps tokens apart.
inline std::string UserJWT(std::int64_t in, const std::string& tag = "a") {
  json::Value claims = {{"exp", Now() + in},
                        {"email", "ada@example.org"},
                        {"preferred_username", "ada"},
                        {"azp", "zrk-cli"},
                        {"jti", tag},
                        {"organization", {{"acme", {{"id", "org-1"}}}}}};
  return Token(R"({"alg":"RS256","typ":"JWT"})", claims.dump());
}

// The GraphQL answer of a cluster look-up by name: one cluster, or none
// when `name` is empty.
inline std::string ClusterEdges(const std::string& name, const std::string& clientID) {
  json::Value edges = json::Value::array();
  if (!name.empty()) edges.push_back({{"node", {{"name", name}, {"clientId", clientID}, {"status", "ready"}}}});
  return json::Value{{"data", {{"clusters", {{"edges", edges}}}}}}.dump();
}

// The token broker's answer.
inline std::string BrokerBody(const std::string& token, const std::string& idToken = "cid-1") {
  return json::Value{{"accessToken", token},
                     {"idToken", idToken},
                     {"clusterUrl", "https://k8s.example:6443"},
                     {"expiresIn", 3600}}
      .dump();
}

}  // namespace zrk::cmd::signintest
