#pragma once
// Pieces shared by the tests of the sign-in commands and the cluster-client
// factory: unsigned tokens and the platform's answers.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/json/value.hpp"
#include "testing/jwt.hpp"

namespace zrk::cmd::signintest {

// An unsigned access token of ada@example.org that expires `in` seconds from
// now; `tag` keeps tokens apart.
inline std::string UserJWT(std::int64_t in, const std::string& tag = "a") {
  return testkit::UserJWT(std::chrono::seconds(in), tag,
                          {.email = "ada@example.org",
                           .orgID = "org-1",
                           .extra = json::Value{{"preferred_username", "ada"}, {"azp", "zrk-cli"}}});
}

// An unsigned ID token, as the identity provider's answers hold one; `tag`
// keeps tokens apart.
inline std::string IDJWT(const std::string& tag) { return testkit::UnsignedJWT(json::Value{{"sub", tag}}); }

// The GraphQL answer of a cluster look-up by name: one cluster, or none
// when `name` is empty.
inline std::string ClusterEdges(const std::string& name, const std::string& clientID) {
  json::Value edges = json::Value::array();
  if (!name.empty()) edges.push_back({{"node", {{"name", name}, {"clientId", clientID}, {"status", "ready"}}}});
  return json::Value{{"data", {{"clusters", {{"edges", edges}}}}}}.dump();
}

// The token broker's answer.
inline std::string BrokerBody(const std::string& token, const std::string& idToken = "cid-1") {
  return json::Value{
      {"accessToken", token}, {"idToken", idToken}, {"clusterUrl", "https://k8s.example:6443"}, {"expiresIn", 3600}}
      .dump();
}

}  // namespace zrk::cmd::signintest
