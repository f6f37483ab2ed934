#pragma once
// One raw, authenticated JSON call to a path of a cluster's tarnwell service,
// for endpoints that are not generated operations.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/config/config.hpp"

namespace zrk::tarnwell {

using QueryMap = std::map<std::string, std::string>;

struct ClusterServiceResponse {
  int StatusCode = 0;
  std::optional<json::Value> Data;  // the body as JSON; none when it is not JSON
  std::string Text;                 // the body as received
  http::Headers Headers;

  bool OK() const { return StatusCode >= 200 && StatusCode <= 299; }
  const std::optional<json::Value>& JSON() const { return Data; }
};

// base + path, then the query (a non-empty team replaces a "team" entry),
// sorted by name and form-encoded; no '?' without parameters.
std::string BuildClusterServiceURL(std::string_view base, std::string_view path, std::string_view team,
                                   const QueryMap& query);

// Sends method to GetTarnwellWebURL(...) + path with the cluster token, a
// JSON body when one is given, under a client with the given time-out. The
// status is not checked: a 4xx or 5xx answer is a response whose OK() is
// false, its text marked (MarkingRefusals): it shows neither the cluster
// token nor `secrets`, the values of the body that are credentials.
// settings may be null.
Expected<ClusterServiceResponse> RequestClusterService(
    const Context& ctx, const config::Settings* settings, const auth::PersonaPtr& persona,
    const client::ClusterTokenCachePtr& cache, const std::string& clusterID, const std::string& team,
    const std::string& method, const std::string& path, std::chrono::milliseconds timeout,
    const std::optional<QueryMap>& query = std::nullopt, const std::optional<json::Value>& body = std::nullopt,
    const std::vector<std::string>& secrets = {});

}  // namespace zrk::tarnwell
