#pragma once
// Pieces of the auth package that its own tests reach; not for other packages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "core/json/json.hpp"

namespace zrk::auth {

// The claim set of a JWT (a JSON object), read without checking the
// signature or any claim.
Expected<json::Value> parseUnverifiedClaims(std::string_view token);

// base64url(SHA-256(verifier)), the S256 code challenge.
std::string pkceChallenge(std::string_view verifier);

// The text that hands the sign-in link to the user; the minutes are rounded
// up, so that the wait is never longer than it says.
std::string loginMessage(std::string_view link, std::int64_t maxPollSeconds);

// One form POST. A status other than 200 gives the body as it came, which
// refusalOf makes the error "HTTP %d: %s"; a request that cannot be sent
// gives no body and why.
struct OAuthPostResult {
  std::string body;
  std::optional<Error> err;  // why no answer came
  int status = 0;            // 0 when no answer came
  std::string redirectedTo;  // where redirects took the request; empty when it stayed
  // What no quote of the body may show: the secrets the form sent (http::SecretsOf).
  std::vector<std::string> secrets;

  bool failed() const { return err.has_value() || status != 200; }
};
// The error of a failed post, the body moved into it with its secrets
// marked under ctx (corvaneerr::Quotable) and, when long, cut to its OAuth
// error: ctx's error when it ends first.
Error refusalOf(const Context& ctx, OAuthPostResult& r);
OAuthPostResult doOAuthPost(const Context& ctx, http::HttpRequestDoer& client, const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zrk::auth
