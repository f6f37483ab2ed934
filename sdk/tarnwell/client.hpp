#pragma once
// The tarnwell client: the generated cluster REST client bound to one
// cluster and a default team, with the user's cluster token put on every
// request.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/config/config.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::tarnwell {

// What the options of NewClient set.
struct Options {
  std::string team;
  std::shared_ptr<http::HttpRequestDoer> httpClient;  // empty: a 60-second client
  std::string baseURL;                                // empty: derived from the settings
};
using Option = std::function<void(Options&)>;

// The default team; a later WithTeam wins.
Option WithTeam(std::string team);
// Replaces the default 60-second HTTP client.
Option WithHTTPClient(std::shared_ptr<http::HttpRequestDoer> client);

// Every generated operation, raw and parsed, is callable on it. Copies share
// the one generated client.
class Client : public tarnwellapi::ClientWithResponses {
 public:
  Client(tarnwellapi::ClientWithResponses generated, std::string clusterID, std::string team);

  std::string ClusterID;  // the cluster whose tokens the editor asks for
  std::string Team;       // the default team; empty: none

  // The `team` query parameter: team when set, else Team, else none.
  std::optional<std::string> TeamParam(std::string_view team) const;
};

// A client for the cluster `clusterID`, reached at GetTarnwellWebURL of the
// settings' web-app URL. settings may be null (then "missing Corvane URL
// configuration"). The settings are copied; persona and cache are shared
// and read on every request.
Expected<Client> NewClient(const config::Settings* settings, auth::PersonaPtr persona,
                           client::ClusterTokenCachePtr cache, std::string clusterID,
                           const std::vector<Option>& opts = {});

// A client for the cluster named `name` in the platform's records, looked up
// with the persona's session: the look-up's error as it is, "cluster
// \"<name>\" not found", or "cluster \"<name>\" has no client id"; then as
// NewClient for the record's client id.
Expected<Client> NewClientForCluster(const Context& ctx, const config::Settings& settings, auth::PersonaPtr persona,
                                     client::ClusterTokenCachePtr cache, const std::string& name,
                                     const std::vector<Option>& opts = {});

// The editor NewClient installs: "Authorization: Bearer <cluster token>",
// with the token from the cache for the persona's current access token.
tarnwellapi::RequestEditorFn clusterTokenEditor(auth::PersonaPtr persona, client::ClusterTokenCachePtr cache,
                                                std::string clusterID, config::Settings settings);

// `doer` with each answer outside 200..299 marked before anything reads it:
// its body shows none of the secrets of its request (http::SecretsOf, the
// cluster token of its Authorization among them; corvaneerr::Quotable under
// the request's context, the command's). Every client that sends a cluster
// token sends through one.
std::shared_ptr<http::HttpRequestDoer> MarkingRefusals(std::shared_ptr<http::HttpRequestDoer> doer);

// "https://<clusterID>.clusters.<host>/tarnwell", host being the web-app
// URL's host without port and with one leading "app." removed; empty when
// the web-app URL does not parse.
std::string GetTarnwellWebURL(std::string_view clusterID, std::string_view webURL);

// True when id can stand as one label of a host name: 1 to 63 ASCII
// letters, digits and '-', not starting or ending with '-'.
bool IsClusterHostLabel(std::string_view id);

}  // namespace zrk::tarnwell
