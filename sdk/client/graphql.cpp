/*
 * Posts GraphQL requests and reduces each answer to the text of its "data" or to an error. Execute
 * and ExecuteData share executeText, which checks the token, writes the body once and sends it
 * through doExecute, with one repeat when an authentication error is followed by a successful
 * refresh. Each attempt builds its request from Persona as it stands, which is how a refreshed
 * token reaches the repeat. The two public methods differ only in whether they decode the data or
 * return its text.
 */
#include "sdk/client/graphql.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/gostr.hpp"
#include "core/base/log.hpp"
#include "core/json/json.hpp"
#include "core/url/url.hpp"
#include "sdk/client/http_client.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::client {
namespace {

// Only the message of a GraphQL error is kept; it ends up in the quoted error text.
struct GqlError {
  std::string message;
};

struct GqlResponse {
  json::RawMessage data;  // decoded only when there are no errors
  std::vector<GqlError> errors;
};

}  // namespace
}  // namespace zrk::client

template <>
struct zrk::json::Record<zrk::client::GqlError> {
  static constexpr auto fields = std::make_tuple(json::Field("message", &zrk::client::GqlError::message));
};
template <>
struct zrk::json::Record<zrk::client::GqlResponse> {
  static constexpr auto fields = std::make_tuple(json::Field("data", &zrk::client::GqlResponse::data),
                                                 json::Field("errors", &zrk::client::GqlResponse::errors));
};

namespace zrk::client {

std::chrono::milliseconds gqlTimeout() {
  constexpr std::chrono::milliseconds fallback = std::chrono::seconds(60);
  const char* env = std::getenv("ZRK_GQL_TIMEOUT");
  if (!env) return fallback;
  std::string_view text(env);
  // std::from_chars accepts no plus sign, so one is taken off: "+30" gives 30 seconds. The next
  // test turns away "++30" and "+-30".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return fallback;
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number: "30s" and "1.5" stop early and fall back, as do 0 and a value
  // too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0) return fallback;
  // A count near the 64-bit limit would overflow when multiplied by 1000 for milliseconds, so it
  // is not converted directly.
  return ClampSeconds(seconds);
}

GraphQLClient NewGraphQLClient(const config::Settings& settings, auth::PersonaPtr persona, const std::string& path) {
  GraphQLClient c;
  c.URL = settings.GetApisURL() + path;
  c.Persona = std::move(persona);
  c.Settings = settings;
  c.Timeout = gqlTimeout();
  // The time-out is fixed into the HTTP client here; changing Timeout later has no effect on a
  // client built this way.
  c.httpClient_ = detail::newHTTPClient(c.Timeout);
  return c;
}

GraphQLClient NewClusterGraphQLClient(const config::Settings& settings, auth::PersonaPtr persona) {
  return NewGraphQLClient(settings, std::move(persona), "/cluster/graphql");
}

void GraphQLClient::Close() {
  if (httpClient_) httpClient_->CloseIdleConnections();
}

bool GraphQLClient::isAuthError(const Error& err) { return corvaneerr::IsAuthenticationError(err); }

// Refuses before anything is sent, so executeText and the code after it can rely on a non-null
// Persona with an access token.
Status GraphQLClient::validateAuth(const Context& ctx) {
  if (!Persona) {
    return Fail(corvaneerr::NewAuthenticationError("no authentication persona provided", "Authentication Required",
                                                   "missing persona"));
  }
  if (Persona->Tokens.AccessToken.empty()) {
    return Fail(corvaneerr::NewAuthenticationError("no access token available", "Authentication Required",
                                                   "empty access token"));
  }
  if (!auth::IsTokenExpired(Persona->Tokens.AccessToken, 0)) return {};
  if (Settings && !Persona->Tokens.RefreshToken.empty()) {
    // Changes the tokens inside *Persona, where request() reads them, so nothing has to be passed
    // on.
    if (auth::RefreshPersona(ctx, *Persona, *Settings)) {
      log::Debug("proactively refreshed token for GraphQL client");
      return {};
    }
  }
  // Also reached when no refresh could be tried, for want of Settings or of a refresh token.
  return Fail(corvaneerr::NewAuthenticationError("access token has expired", "Token Expired",
                                                 "token expired and refresh failed"));
}

Expected<json::Value> GraphQLClient::Execute(const Context& ctx, const std::string& query, json::Value variables) {
  auto text = executeText(ctx, query, std::move(variables));
  if (!text) return Fail(text.error());
  // A missing "data" is an empty text, which fails to decode; null gives {}.
  auto data = json::Decode<std::map<std::string, json::Value>>(*text);
  if (!data) return WrapFail("parsing GraphQL data", data.error());
  // Swapping with an empty string gives the memory back, which clear() need not do, before the
  // result object is built.
  std::string().swap(*text);
  json::Value out = json::Value::object();
  for (auto& [k, v] : *data) out[k] = std::move(v);
  return out;
}

Expected<std::string> GraphQLClient::ExecuteData(const Context& ctx, const std::string& query, json::Value variables) {
  auto text = executeText(ctx, query, std::move(variables));
  if (!text) return text;
  // (a value's text as received starts at its first byte) What is no object
  // is refused, or read as null, as Execute reads it.
  if (text->empty() || text->front() != '{') {
    // The decoded map is thrown away; only its refusal matters. Text that starts with a brace
    // skips this step, which spares a long answer from being built as a tree.
    auto data = json::Decode<std::map<std::string, json::Value>>(*text);
    if (!data) return WrapFail("parsing GraphQL data", data.error());
  }
  return text;
}

Expected<std::string> GraphQLClient::executeText(const Context& ctx, const std::string& query, json::Value variables) {
  if (auto ok = validateAuth(ctx); !ok) return Fail(ok.error());

  // {"query": …, "variables": …}, written once: a repeat after a refresh
  // sends the same.
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("query");
  w.String(query);
  // Null and empty variables are both left out, so the server sees no "variables" member at all.
  if (!variables.is_null() && !variables.empty()) {
    w.Key("variables");
    w.Any(variables);
  }
  w.EndObject();
  // Checked once at the end for all the writes above; nothing has been sent yet.
  if (!w.ok()) return WrapFail("marshaling GraphQL request", *w.error());
  // The body now holds their text, so keeping them through the network call would hold it twice.
  variables = nullptr;

  auto first = doExecute(ctx, body);
  // Success and failures of any other kind end here; only an authentication error is worth a new
  // token.
  if (first || !isAuthError(first.error())) return first;

  log::Debug("auth error in GraphQL, attempting token refresh");
  if (!Settings) return first;
  // When the refresh fails, the caller gets the server's refusal, not the refresh error.
  if (!auth::RefreshPersona(ctx, *Persona, *Settings)) return first;
  // The outcome of the repeat is final, even if it is another authentication error, so a token the
  // server keeps refusing can't cause a loop.
  return doExecute(ctx, body);
}

// Reads the token at the time of the call. Without a Persona it still builds a request, with an
// empty bearer value, because Secrets may be called before any check.
http::Request GraphQLClient::request() const {
  http::Request req;
  req.method = "POST";
  req.url = URL;
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Authorization", "Bearer " + (Persona ? Persona->Tokens.AccessToken : std::string()));
  return req;
}

std::vector<std::string> GraphQLClient::Secrets() const { return http::SecretsOf(request()); }

Expected<std::string> GraphQLClient::doExecute(const Context& ctx, std::string& body) {
  // Tested before the body is moved out, so this early return leaves the caller's body whole.
  if (auto parsed = url::Parse(URL); !parsed) return WrapFail("creating GraphQL request", parsed.error());
  http::Request req = request();

  // Covers a GraphQLClient that was not made by NewGraphQLClient.
  if (!httpClient_) httpClient_ = detail::newHTTPClient(Timeout);
  // Lent to the request, not copied, and taken back for a repeat.
  req.body = std::move(body);
  auto resp = httpClient_->Do(ctx, req);
  // Must come before every return below, or the repeat would send an empty body. It relies on Do
  // leaving `req.body` set.
  body = std::move(*req.body);
  if (!resp) return WrapFail("GraphQL request failed", resp.error());
  // Taken from the request that was sent, so that quotes of the answer are checked against the
  // token it carried.
  const std::vector<std::string> sent = http::SecretsOf(req);
  if (resp->status == 401 || resp->status == 403) {
    // The answer is the detail's, quoted by the cause, so that --verbose
    // writes a long one whole once and nothing holds it twice.
    if (auto marked = corvaneerr::Quotable(ctx, sent, resp->body); !marked) return Fail(marked.error());
    const Error refused = corvaneerr::Quoting("", std::move(resp->body));
    corvaneerr::AuthenticationError e;
    e.Message = fmt::format("authentication failed: HTTP {}", resp->status);
    e.Subject = "Authentication Failed";
    e.LogMessage = refused.Text();
    std::string text = e.Message;
    // The typed error is what lets executeText tell a refusal from other failures and try a
    // refresh.
    return Fail(Error::Typed(std::move(text), std::move(e), refused));
  }
  if (resp->status != 200) {
    return Fail(corvaneerr::QuotingAnswer(ctx, sent, fmt::format("GraphQL server error: HTTP {}: ", resp->status),
                                          std::move(resp->body)));
  }

  auto answer = json::Decode<GqlResponse>(resp->body);
  if (!answer) return WrapFail("parsing GraphQL response", answer.error());
  // Given back now: a long answer is otherwise held three times while its
  // data is decoded.
  std::string().swap(resp->body);
  // Errors win over data: an answer carrying both is a failure, and its partial data is dropped.
  if (!answer->errors.empty()) {
    std::vector<std::string> messages;
    messages.reserve(answer->errors.size());
    for (auto& e : answer->errors) messages.push_back(std::move(e.message));
    return Fail(corvaneerr::QuotingAnswer(ctx, sent, "GraphQL errors: ", gostr::List(messages)));
  }

  return std::move(answer->data.text);
}

}  // namespace zrk::client
