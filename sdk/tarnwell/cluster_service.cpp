/*
 * Sends one JSON request to a path of a cluster's service and hands back the status, text, headers
 * and, where the body parses, its JSON value. Settings, id and token are checked in that order
 * before the request is built, and each failure ends the call. Each call makes its own HTTP
 * client, since the time-out is given per call.
 */
#include "sdk/tarnwell/cluster_service.hpp"

#include <utility>

#include "core/url/url.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/internal.hpp"

namespace zrk::tarnwell {

std::string BuildClusterServiceURL(std::string_view base, std::string_view path, std::string_view team,
                                   const QueryMap& query) {
  std::string out;
  out.append(base).append(path);
  url::Query q;
  for (const auto& [k, v] : query) {
    // With team "y", a query of a=1 and team=x gives "?a=1&team=y"; with an empty team, the entry
    // team=x stays.
    if (k == "team" && !team.empty()) continue;
    q.Add(k, v);
  }
  if (!team.empty()) q.Add("team", std::string(team));
  if (!q.Empty()) out.append("?").append(q.EncodeSorted());
  return out;
}

Expected<ClusterServiceResponse> RequestClusterService(
    const Context& ctx, const config::Settings* settings, const auth::PersonaPtr& persona,
    const client::ClusterTokenCachePtr& cache, const std::string& clusterID, const std::string& team,
    const std::string& method, const std::string& path, std::chrono::milliseconds timeout,
    const std::optional<QueryMap>& query, const std::optional<json::Value>& body,
    const std::vector<std::string>& secrets) {
  if (!settings || settings->CorvaneURL.empty()) return Fail(detail::missingURLError());
  // Checked before any exchange: the id becomes part of the host that
  // receives the cluster token.
  if (!IsClusterHostLabel(clusterID)) return Fail(detail::badClusterIDError(clusterID));
  auto token = detail::clusterToken(ctx, persona, cache, clusterID, *settings);
  if (!token) return Fail(token.error());

  http::Request req;
  req.method = method;
  req.url = BuildClusterServiceURL(GetTarnwellWebURL(clusterID, settings->CorvaneURL), path, team,
                                   query ? *query : QueryMap{});
  // The parsed URL is dropped; parsing only stops a malformed one before anything is sent.
  if (auto u = url::Parse(req.url); !u) return Fail(u.error());
  if (body) {
    auto text = json::TryMarshal(*body);
    if (!text) return WrapFail("marshaling request body", text.error());
    req.body = std::move(*text);
  }
  req.headers.Set("Authorization", "Bearer " + *token);
  if (body) req.headers.Set("Content-Type", "application/json");

  // Must be set before Do, because the marking reads the secrets from the request.
  req.secrets = secrets;

  http::ClientOptions co;
  co.timeout = timeout;
  auto rsp = MarkingRefusals(http::NewClient(co))->Do(ctx, req);
  if (!rsp) return WrapFail("cluster service request failed", rsp.error());

  ClusterServiceResponse out;
  out.StatusCode = rsp->status;
  // Parsing has to precede the move of the body below. A body that is not JSON leaves Data empty
  // and is no error.
  if (auto v = json::Parse(rsp->body)) out.Data = std::move(*v);
  out.Text = std::move(rsp->body);
  out.Headers = std::move(rsp->headers);
  return out;
}

}  // namespace zrk::tarnwell
