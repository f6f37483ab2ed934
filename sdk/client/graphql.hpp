#pragma once
// GraphQL queries and mutations to one GraphQL path of the platform's API
// host on behalf of the signed-in user, with the token checked (and
// refreshed when it is about to expire) before sending and one repeat after
// an authentication failure once a refresh succeeded.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/config/config.hpp"

namespace zrk::client {

// ZRK_GQL_TIMEOUT as whole seconds when it is a number greater than 0,
// otherwise 60 seconds. Read anew on every call.
std::chrono::milliseconds gqlTimeout();

class GraphQLClient;

GraphQLClient NewGraphQLClient(const config::Settings& settings, auth::PersonaPtr persona, const std::string& path);
// NewGraphQLClient on "/cluster/graphql".
GraphQLClient NewClusterGraphQLClient(const config::Settings& settings, auth::PersonaPtr persona);

class GraphQLClient {
 public:
  std::string URL;                           // GetApisURL followed by the GraphQL path
  auth::PersonaPtr Persona;                  // may be empty; its Tokens are replaced after a refresh
  std::optional<config::Settings> Settings;  // without them no refresh is possible
  std::chrono::milliseconds Timeout{std::chrono::seconds(60)};

  // Sends `query` with `variables` (an object; left out of the request when
  // empty) and returns the answer's "data" object ({} for a null "data").
  // The variables are given up once written: they may hold a long text.
  Expected<json::Value> Execute(const Context& ctx, const std::string& query,
                                json::Value variables = json::Value::object());

  // The same, the answer's "data" as its text ("null" for a null "data"),
  // refused where Execute refuses it: a long answer read where it stands.
  Expected<std::string> ExecuteData(const Context& ctx, const std::string& query,
                                    json::Value variables = json::Value::object());

  // What no quote of this client's answers may show (http::SecretsOf of its
  // request as it would go now), for a caller that quotes a part of the
  // data (a mutation's message).
  std::vector<std::string> Secrets() const;

  // Closes idle connections; the client stays usable.
  void Close();

 private:
  // The request of a written body, but for the body.
  http::Request request() const;
  // The check before sending: persona, token, proactive refresh.
  Status validateAuth(const Context& ctx);
  static bool isAuthError(const Error& err);
  // One request of the written body, without any retry; the body is left
  // as it was.
  Expected<std::string> doExecute(const Context& ctx, std::string& body);
  // Execute up to the data's text.
  Expected<std::string> executeText(const Context& ctx, const std::string& query, json::Value variables);

  friend GraphQLClient NewGraphQLClient(const config::Settings&, auth::PersonaPtr, const std::string&);
  std::shared_ptr<http::HttpRequestDoer> httpClient_;
};

}  // namespace zrk::client
