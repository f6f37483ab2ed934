#pragma once
// Pieces shared by the client and the raw cluster-service call.

#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/config/config.hpp"

namespace zrk::tarnwell::detail {

zrk::Error missingURLError();
zrk::Error missingAccessTokenError();
// The client id would not stay inside the cluster's host name.
zrk::Error badClusterIDError(const std::string& clusterID);

// The persona's current access token exchanged for the cluster's token.
Expected<std::string> clusterToken(const Context& ctx, const auth::PersonaPtr& persona,
                                   const client::ClusterTokenCachePtr& cache, const std::string& clusterID,
                                   const config::Settings& settings);

}  // namespace zrk::tarnwell::detail
