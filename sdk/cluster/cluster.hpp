#pragma once
// Client of the platform's cluster records ("/cluster/graphql"), with the
// REST lookup of a cluster's OAuth client secret.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/elements.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/config/config.hpp"

namespace zrk::cluster {

// A JSON object by member name.
using Map = std::map<std::string, json::Value>;

struct Cluster {
  std::string Name{};                // "name"
  std::string Status{};              // "status"; "unknown" when the record has none
  std::string ClientID{};            // "clientId"
  std::string ClientSecret{};        // "clientSecret", left out when empty
  std::string Description{};         // "description"
  std::string OwnerEmail{};          // "ownerEmail"
  std::string ClusterType{};         // "clusterType"; "slurm" when the record has none
  std::string CloudAccountID{};      // "cloudAccountId", left out when empty
  Map CreationParameters{};          // "creationParameters", left out when empty
  std::string SSSDBinderPassword{};  // "sssdBinderPassword", left out when empty
  std::string JupyterhubURL{};       // "jupyterhubUrl", left out when empty

  // Status is "ready" in any letter case.
  bool IsReady() const;
  // "Kubernetes" for k8s, "Slurm" for slurm, else the type title-cased.
  std::string ClusterTypeDisplay() const;

  bool operator==(const Cluster&) const = default;
};

// What provisioning hands an application provisioner about one cluster.
struct CorvaneClusterContext {
  std::string ClusterName{};         // "cluster_name"
  std::string ClientID{};            // "client_id"
  std::string ClientSecret{};        // "client_secret"
  std::string OIDCDomain{};          // "oidc_domain"
  std::string OIDCBaseURL{};         // "oidc_base_url"
  std::string BaseAPIURL{};          // "base_api_url"
  std::string TunnelAPIURL{};        // "tunnel_api_url"
  std::string LDAPURL{};             // "ldap_url"
  std::string SSSDBinderPassword{};  // "sssd_binder_password"
  std::string OrgID{};               // "org_id"
  std::string JupyterhubToken{};     // "jupyterhub_token"
  std::optional<Map> Settings{};     // "settings", null when absent

  bool operator==(const CorvaneClusterContext&) const = default;
};

class SDK;

SDK NewSDK(config::Settings settings, auth::PersonaPtr persona);

// Every GraphQL operation uses a new GraphQL client on "/cluster/graphql".
class SDK {
 public:
  SDK(config::Settings settings, auth::PersonaPtr persona);

  // At most 1000 clusters.
  Expected<std::vector<Cluster>> List(const Context& ctx);
  // The same clusters, each handed on as it is read from the answer's text.
  Expected<json::Elements<Cluster>> EachCluster(const Context& ctx);
  // None (no error) when no cluster has the name.
  Expected<std::optional<Cluster>> Get(const Context& ctx, const std::string& name);
  // Get, with ClientSecret and SSSDBinderPassword filled when they can be had.
  Expected<std::optional<Cluster>> GetWithCredentials(const Context& ctx, const std::string& name);
  // `input` is sent unchanged as createClusterInput (a value may be the
  // text of one, json::RawValue).
  Expected<Cluster> Create(const Context& ctx, Map input);
  // "settings" goes through UpdateSettings; description and status through
  // the record mutation; then the record as read again (none if gone).
  Expected<std::optional<Cluster>> Update(const Context& ctx, const std::string& name, Map changes);
  // Replaces the stored settings whole; an absent map is sent as null.
  Status UpdateSettings(const Context& ctx, const std::string& name, const std::optional<Map>& settings);
  // The same with an object, or an object's text (json::RawValue or
  // json::RawRef), or null.
  Status UpdateSettingsValue(const Context& ctx, const std::string& name, json::Value settings);
  Status Delete(const Context& ctx, const std::string& name);
  // The OAuth client's secret; empty when it cannot be had.
  std::string GetClientSecret(const Context& ctx, const std::string& clientId);

 private:
  friend class SDKTestAccess;
  std::string baseDomain() const;
  std::vector<Cluster> parseClusterEdges(const json::Value& data, const char* member) const;
  Cluster mapToCluster(const json::Value& node) const;
  void fillCredentials(const Context& ctx, Cluster& c);

  config::Settings settings_;
  auth::PersonaPtr persona_;
  client::RestClient rest_;
};

}  // namespace zrk::cluster

template <>
struct zrk::json::Record<zrk::cluster::Cluster> {
  using T = zrk::cluster::Cluster;
  static constexpr auto fields = std::make_tuple(
      json::Field("name", &T::Name), json::Field("status", &T::Status), json::Field("clientId", &T::ClientID),
      json::Field("clientSecret", &T::ClientSecret, json::OmitEmpty), json::Field("description", &T::Description),
      json::Field("ownerEmail", &T::OwnerEmail), json::Field("clusterType", &T::ClusterType),
      json::Field("cloudAccountId", &T::CloudAccountID, json::OmitEmpty),
      json::Field("creationParameters", &T::CreationParameters, json::OmitEmpty),
      json::Field("sssdBinderPassword", &T::SSSDBinderPassword, json::OmitEmpty),
      json::Field("jupyterhubUrl", &T::JupyterhubURL, json::OmitEmpty));
};

template <>
struct zrk::json::Record<zrk::cluster::CorvaneClusterContext> {
  using T = zrk::cluster::CorvaneClusterContext;
  static constexpr auto fields =
      std::make_tuple(json::Field("cluster_name", &T::ClusterName), json::Field("client_id", &T::ClientID),
                      json::Field("client_secret", &T::ClientSecret), json::Field("oidc_domain", &T::OIDCDomain),
                      json::Field("oidc_base_url", &T::OIDCBaseURL), json::Field("base_api_url", &T::BaseAPIURL),
                      json::Field("tunnel_api_url", &T::TunnelAPIURL), json::Field("ldap_url", &T::LDAPURL),
                      json::Field("sssd_binder_password", &T::SSSDBinderPassword), json::Field("org_id", &T::OrgID),
                      json::Field("jupyterhub_token", &T::JupyterhubToken), json::Field("settings", &T::Settings));
};
