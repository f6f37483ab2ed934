#pragma once
// JSON requests to the platform's REST API on behalf of the signed-in user:
// bearer token, refresh shortly before expiry, one repeat after a 401/403
// once a refresh succeeded.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/config/config.hpp"

namespace zrk::client {

// Payload of the error of a refused request (status 400 and above); the
// error's text is "HTTP <status> from <method> <url>: <body>", the body as
// corvaneerr::Excerpt cuts it. Body is the whole body.
struct HTTPStatusError {
  int Status = 0;
  std::string Body;
};

class RestClient;

// Runs on the new client before its HTTP client is built (e.g. to change Timeout).
using RestClientOption = std::function<void(RestClient&)>;

RestClient NewRestClient(const config::Settings& settings, auth::PersonaPtr persona,
                         std::vector<RestClientOption> options = {});

class RestClient {
 public:
  std::string BaseURL;        // GetApisURL of the settings; paths are appended as text
  auth::PersonaPtr Persona;   // may be empty; its Tokens are replaced after a refresh
  config::Settings Settings;  // used for refreshing
  std::chrono::milliseconds Timeout{std::chrono::seconds(30)};

  // One logical request. `body`, when given, is a JSON value that is encoded
  // here (text already encoded must be parsed first: a std::string becomes a
  // JSON string); absent means no request body. Returns the raw response body
  // of any status below 400; a status of 400 and above fails with
  // "HTTP <status> from <method> <url>: <body>", which callers match on.
  Expected<std::string> Request(const Context& ctx, const std::string& method, const std::string& path,
                                const std::optional<json::Value>& body = std::nullopt);
  Expected<std::string> Get(const Context& ctx, const std::string& path);
  Expected<std::string> Delete(const Context& ctx, const std::string& path);
  Expected<std::string> Post(const Context& ctx, const std::string& path, const json::Value& body);
  Expected<std::string> Put(const Context& ctx, const std::string& path, const json::Value& body);
  Expected<std::string> Patch(const Context& ctx, const std::string& path, const json::Value& body);

  // Closes idle connections; the client stays usable.
  void Close();

 private:
  // The header set of one attempt.
  http::Headers headers() const;
  // One refresh of the persona's tokens; true when it now holds new ones.
  bool refreshTokenIfNeeded(const Context& ctx);
  // Refreshes when the access token expires within 300 seconds.
  void ensureFreshToken(const Context& ctx);

  friend RestClient NewRestClient(const config::Settings&, auth::PersonaPtr, std::vector<RestClientOption>);

  // Sends `req` with the headers of this attempt, which it keeps.
  Expected<http::Response> attempt(const Context& ctx, http::Request& req);

  std::shared_ptr<http::HttpRequestDoer> httpClient_;
};

}  // namespace zrk::client
