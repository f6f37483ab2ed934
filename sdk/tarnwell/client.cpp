/*
 * Builds HTTP clients bound to one cluster, and supplies the token, error and URL pieces that the
 * raw cluster-service call also uses. NewClient settles the base URL and the transport, wraps the
 * transport so that refusals are marked, and installs an editor that sets the bearer token. The
 * token is asked for when the editor runs on a request, not when the client is built, so a missing
 * access token or a refused exchange surfaces as a request's error. NewClientForCluster puts a
 * record look-up in front of the same path.
 */
#include "sdk/tarnwell/client.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/url/url.hpp"
#include "sdk/cluster/cluster.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/tarnwell/internal.hpp"

namespace zrk::tarnwell {

namespace detail {

zrk::Error missingURLError() {
  return corvaneerr::NewAbortError("missing Corvane URL configuration", "Configuration Required",
                                   "corvane URL not set");
}

zrk::Error missingAccessTokenError() {
  return corvaneerr::NewAbortError("missing access token", "Authentication Required", "no access token in persona");
}

zrk::Error badClusterIDError(const std::string& clusterID) {
  return zrk::Error::New(fmt::format("cluster client id {} is not a valid host name label", gostr::Quote(clusterID)));
}

Expected<std::string> clusterToken(const Context& ctx, const auth::PersonaPtr& persona,
                                   const client::ClusterTokenCachePtr& cache, const std::string& clusterID,
                                   const config::Settings& settings) {
  // Read afresh: another client may have refreshed the persona in place.
  const std::string access = persona ? persona->Tokens.AccessToken : std::string();
  // A null persona and an empty access token end in the same error. This test comes before the
  // cache is touched, so no exchange is tried without a login.
  if (access.empty()) return Fail(missingAccessTokenError());
  if (!cache) return Fail("no cluster token cache");
  auto tok = cache->GetToken(ctx, clusterID, access, settings);
  if (!tok) return Fail(tok.error());
  // GetToken can fail in two ways: with an error, passed on unchanged above, or with a success
  // that holds no token. The second must be caught here, because the return below dereferences it.
  if (!*tok)
    return Fail(corvaneerr::NewAbortError(fmt::format("could not obtain cluster token for {}", clusterID),
                                          "Cluster Token Exchange Failed",
                                          "token broker denied exchange or cluster unreachable"));
  return (*tok)->Token;
}

}  // namespace detail

namespace {

// The secrets a request sent (its cluster token among them) are marked in
// the text of a refusal before anything reads it, so that no error quotes
// them: an error page may echo the request's headers.
class MarkingDoer final : public http::HttpRequestDoer {
 public:
  explicit MarkingDoer(std::shared_ptr<http::HttpRequestDoer> inner) : inner_(std::move(inner)) {}

  Expected<http::Response> Do(const Context& ctx, const http::Request& req) override {
    auto resp = inner_->Do(ctx, req);
    // A transport error has no body to mark, and a 2xx body is handed on untouched. Everything
    // else is marked, so a 304 is treated like a 404.
    if (!resp || (resp->status >= 200 && resp->status <= 299)) return resp;
    // When marking itself fails, its error replaces the response, so the unmarked body never
    // reaches the caller.
    if (auto marked = corvaneerr::Quotable(ctx, http::SecretsOf(req), resp->body); !marked) return Fail(marked.error());
    return resp;
  }
  void CloseIdleConnections() override { inner_->CloseIdleConnections(); }

 private:
  std::shared_ptr<http::HttpRequestDoer> inner_;
};

}  // namespace

std::shared_ptr<http::HttpRequestDoer> MarkingRefusals(std::shared_ptr<http::HttpRequestDoer> doer) {
  return std::make_shared<MarkingDoer>(std::move(doer));
}

namespace {

// The wrapping happens here, after the transport is chosen, so a transport given through
// WithHTTPClient is marked just like the default one.
Expected<Client> newClient(std::string clusterID, std::string team, std::shared_ptr<http::HttpRequestDoer> httpClient,
                           std::string baseURL, tarnwellapi::RequestEditorFn editor) {
  auto generated = tarnwellapi::NewClientWithResponses(
      std::move(baseURL), {tarnwellapi::WithHTTPClient(MarkingRefusals(std::move(httpClient))),
                           tarnwellapi::WithRequestEditorFn(std::move(editor))});
  if (!generated) return Fail(generated.error());
  return Client(std::move(*generated), std::move(clusterID), std::move(team));
}

// Spelled out as ASCII ranges so that the result does not depend on the locale, as std::isalnum
// does.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

Option WithTeam(std::string team) {
  // The captured team is copied into the options, not moved, so one Option can be applied to
  // several clients.
  return [team = std::move(team)](Options& o) { o.team = team; };
}

Option WithHTTPClient(std::shared_ptr<http::HttpRequestDoer> client) {
  return [client = std::move(client)](Options& o) { o.httpClient = client; };
}

Client::Client(tarnwellapi::ClientWithResponses generated, std::string clusterID, std::string team)
    : tarnwellapi::ClientWithResponses(std::move(generated)), ClusterID(std::move(clusterID)), Team(std::move(team)) {}

std::optional<std::string> Client::TeamParam(std::string_view team) const {
  if (!team.empty()) return std::string(team);
  if (!Team.empty()) return Team;
  return std::nullopt;
}

std::optional<std::string> Scope::NamespaceParam() const {
  if (Namespace.empty()) return std::nullopt;
  return Namespace;
}

bool IsClusterHostLabel(std::string_view id) {
  // The empty test must come first: front() and back() are undefined on an empty view.
  if (id.empty() || id.size() > 63 || id.front() == '-' || id.back() == '-') return false;
  // A dot, slash, colon or '@' fails here, so the id cannot add a label or end the host name
  // early: "a.b" is refused at its dot.
  for (char c : id)
    if (!isAlnum(c) && c != '-') return false;
  return true;
}

std::string GetTarnwellWebURL(std::string_view clusterID, std::string_view webURL) {
  auto u = url::Parse(webURL);
  if (!u) return "";
  // This view points into u, which must stay alive until the URL is formatted.
  std::string_view host = u->Host ? std::string_view(*u->Host) : std::string_view();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.starts_with("app.")) host.remove_prefix(4);
  // The scheme is fixed, whatever the web-app URL uses. With id "c1" and host "app.corp.test", the
  // prefix is gone by now and the host becomes "c1.clusters.corp.test".
  return fmt::format("https://{}.clusters.{}/tarnwell", clusterID, host);
}

tarnwellapi::RequestEditorFn clusterTokenEditor(auth::PersonaPtr persona, client::ClusterTokenCachePtr cache,
                                                std::string clusterID, config::Settings settings) {
  return [persona = std::move(persona), cache = std::move(cache), clusterID = std::move(clusterID),
          settings = std::move(settings)](const Context& ctx, http::Request& req) -> Status {
    // Runs for each request the editor is applied to, so a persona refreshed after the client was
    // built is picked up without rebuilding it.
    auto tok = detail::clusterToken(ctx, persona, cache, clusterID, settings);
    if (!tok) return Fail(tok.error());
    req.headers.Set("Authorization", "Bearer " + *tok);
    return {};
  };
}

Expected<Client> NewClient(const config::Settings* settings, auth::PersonaPtr persona,
                           client::ClusterTokenCachePtr cache, std::string clusterID, const std::vector<Option>& opts) {
  Options o;
  // Options run in order before any default is filled in, so the blocks below only supply what
  // they left empty.
  for (const auto& opt : opts) opt(o);
  if (o.baseURL.empty()) {
    if (!settings || settings->CorvaneURL.empty()) return Fail(detail::missingURLError());
    // The id becomes part of the host that receives the cluster token.
    if (!IsClusterHostLabel(clusterID)) return Fail(detail::badClusterIDError(clusterID));
    o.baseURL = GetTarnwellWebURL(clusterID, settings->CorvaneURL);
  }
  if (!o.httpClient) {
    http::ClientOptions co;
    co.timeout = std::chrono::seconds(60);
    o.httpClient = http::NewClient(co);
  }
  // The editor gets a copy of clusterID, which the return below moves from, so this must come
  // first. Null settings, possible when an option set the base URL, become default ones.
  auto editor =
      clusterTokenEditor(std::move(persona), std::move(cache), clusterID, settings ? *settings : config::Settings{});
  return newClient(std::move(clusterID), std::move(o.team), std::move(o.httpClient), std::move(o.baseURL),
                   std::move(editor));
}

Expected<Client> NewClientForCluster(const Context& ctx, const config::Settings& settings, auth::PersonaPtr persona,
                                     client::ClusterTokenCachePtr cache, const std::string& name,
                                     const std::vector<Option>& opts) {
  auto found = cluster::NewSDK(settings, persona).Get(ctx, name);
  if (!found) return Fail(found.error());
  // A look-up can succeed and still hold no record, which is reported apart from a failed look-up.
  if (!*found) return Failf("cluster {} not found", gostr::Quote(name));
  if ((*found)->ClientID.empty()) return Failf("cluster {} has no client id", gostr::Quote(name));
  // From here on the record's client id is used, not the name: it goes into the host and into the
  // token request.
  return NewClient(&settings, std::move(persona), std::move(cache), (*found)->ClientID, opts);
}

}  // namespace zrk::tarnwell
