/*
 * Sends JSON requests below one base URL and returns the answer's body as text, or an error for a
 * status of 400 and above. The verb methods only forward to Request, which renews an expired
 * token, prepares the request and passes it to attempt. After a 401 or 403 it refreshes the token
 * and, if that worked, calls attempt once more. Headers are rebuilt from Persona on each attempt,
 * so the order of refresh before attempt is what makes a new token count.
 */
#include "sdk/client/rest.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/json/json.hpp"
#include "core/url/url.hpp"
#include "sdk/client/http_client.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::client {

RestClient NewRestClient(const config::Settings& settings, auth::PersonaPtr persona,
                         std::vector<RestClientOption> options) {
  RestClient c;
  c.BaseURL = settings.GetApisURL();
  c.Persona = std::move(persona);
  c.Settings = settings;
  c.Timeout = std::chrono::seconds(30);
  // Options run after the defaults, so they can override them, and before the HTTP client is made,
  // so a changed Timeout still takes effect. Empty options are skipped.
  for (auto& opt : options) {
    if (opt) opt(c);
  }
  c.httpClient_ = detail::newHTTPClient(c.Timeout);
  return c;
}

http::Headers RestClient::headers() const {
  http::Headers h;
  h.Set("Accept", "application/json");
  h.Set("Content-Type", "application/json");
  h.Set("User-Agent", "CorvaneRestApiClient/1.0");
  // Without a token the header is left out, and the request goes out unauthenticated.
  if (Persona && !Persona->Tokens.AccessToken.empty()) {
    h.Set("Authorization", "Bearer " + Persona->Tokens.AccessToken);
  }
  return h;
}

// Does not test whether a refresh is needed; the callers decide that. False means no new token was
// obtained, either for want of a refresh token or because the refresh failed.
bool RestClient::refreshTokenIfNeeded(const Context& ctx) {
  if (!Persona || Persona->Tokens.RefreshToken.empty()) return false;
  if (auto s = auth::RefreshPersona(ctx, *Persona, Settings); !s) {
    log::Error("failed to refresh token", {{"error", s.error()}});
    return false;
  }
  log::Debug("successfully refreshed access token");
  return true;
}

void RestClient::ensureFreshToken(const Context& ctx) {
  if (!Persona || Persona->Tokens.AccessToken.empty()) return;
  if (auth::IsTokenExpired(Persona->Tokens.AccessToken, 0)) {
    // A failed refresh lets the request go out with the old token.
    (void)refreshTokenIfNeeded(ctx);  // best effort: the server answers 401 then
  }
}

// `req` is taken by reference and its body is not moved from, so Request can send it again and
// later read the headers that were used.
Expected<http::Response> RestClient::attempt(const Context& ctx, http::Request& req) {
  req.headers = headers();
  if (!httpClient_) httpClient_ = detail::newHTTPClient(Timeout);
  auto resp = httpClient_->Do(ctx, req);
  if (!resp) {
    return WrapFail(fmt::format("request failed for {} {}", req.method, req.url), resp.error());
  }
  return resp;
}

Expected<std::string> RestClient::Request(const Context& ctx, const std::string& method, const std::string& path,
                                          const std::optional<json::Value>& body) {
  ensureFreshToken(ctx);

  http::Request req;
  req.method = method;
  req.url = BaseURL + path;
  if (body) {
    auto encoded = json::TryMarshal(*body);
    if (!encoded) return WrapFail("marshaling request body", encoded.error());
    req.body = *std::move(encoded);
  }
  // The parsed URL is not used; this only turns a malformed one into an error before anything is
  // sent.
  if (auto parsed = url::Parse(req.url); !parsed) return WrapFail("creating request", parsed.error());

  auto resp = attempt(ctx, req);
  if (!resp) return Fail(resp.error());

  if (resp->status == 401 || resp->status == 403) {
    log::Debug("authentication error, attempting token refresh", {{"status", resp->status}});
    // Without a new token the first answer is kept and falls through to the status test below, so
    // the caller sees the server's own refusal.
    if (refreshTokenIfNeeded(ctx)) {
      // Headers are rebuilt, so the repeat carries the new token.
      resp = attempt(ctx, req);
      // A transport failure of the repeat replaces the earlier 401 or 403. A second refusal is not
      // retried and ends as a status error.
      if (!resp) return Fail(resp.error());
    }
  }

  // Everything below 400 counts as success, so a 3xx answer handed back by the HTTP client yields
  // its body too.
  if (resp->status < 400) return std::move(resp->body);
  // `req` holds the headers of the request that was answered.
  if (auto marked = corvaneerr::Quotable(ctx, http::SecretsOf(req), resp->body); !marked) return Fail(marked.error());
  // The status and body travel inside the error as an HTTPStatusError, so a caller can decide by
  // status without reading the message.
  return Fail(corvaneerr::Quoting(fmt::format("HTTP {} from {} {}: ", resp->status, method, req.url),
                                  HTTPStatusError{resp->status, std::move(resp->body)}, &HTTPStatusError::Body));
}

Expected<std::string> RestClient::Get(const Context& ctx, const std::string& path) { return Request(ctx, "GET", path); }

Expected<std::string> RestClient::Delete(const Context& ctx, const std::string& path) {
  return Request(ctx, "DELETE", path);
}

Expected<std::string> RestClient::Post(const Context& ctx, const std::string& path, const json::Value& body) {
  return Request(ctx, "POST", path, body);
}

Expected<std::string> RestClient::Put(const Context& ctx, const std::string& path, const json::Value& body) {
  return Request(ctx, "PUT", path, body);
}

Expected<std::string> RestClient::Patch(const Context& ctx, const std::string& path, const json::Value& body) {
  return Request(ctx, "PATCH", path, body);
}

// The HTTP client is kept, so a later Request can still use it; there is none if no request was
// made on a RestClient built by hand.
void RestClient::Close() {
  if (httpClient_) httpClient_->CloseIdleConnections();
}

}  // namespace zrk::client
