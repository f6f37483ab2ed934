#pragma once
// The organisation's cloud accounts, kept by the platform and reached over
// its REST API. Nothing is cached: build an SDK, use it, drop it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/json/elements.hpp"
#include "core/json/value.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/config/config.hpp"

namespace zrk::cloudaccount {

// A decoded JSON object.
using Object = std::map<std::string, json::Value>;

// Where the platform keeps the accounts.
inline constexpr std::string_view kCloudAccountsPath = "/admin/management/cloud_accounts";

// kCloudAccountsPath, "/" and the identifier as one escaped path segment.
std::string AccountPath(std::int64_t id);

// Attribute keys of an LXD account.
inline constexpr std::string_view kLXDServerURL = "lxd_server_url";
inline constexpr std::string_view kLXDToken = "lxd_token";
inline constexpr std::string_view kLXDCluster = "cluster";
inline constexpr std::string_view kLXDServerCert = "lxd_server_cert";
inline constexpr std::string_view kLXDClientCert = "lxd_client_cert";
inline constexpr std::string_view kLXDClientKey = "lxd_client_key";  // a secret

struct CloudAccount {
  std::int64_t ID = 0;                // "id"
  std::string Provider;               // "provider", e.g. "aws" or "lxd"
  std::string Name;                   // "name"
  bool AssistedCloudAccount = false;  // "assisted_cloud_account"
  std::string Description;            // "description", left out when empty
  Object Attributes;                  // "attributes", left out when empty
  std::optional<Time> CreatedAt;      // "created_at", left out when absent; never filled here
  std::optional<Time> UpdatedAt;      // "updated_at", likewise
  bool InUse = false;                 // "in_use"

  // "AWS", "Google Cloud", "Azure", "On-Premises"; any other provider upper-cased.
  std::string ProviderDisplay() const;

  bool operator==(const CloudAccount&) const = default;
};

// Reads each known member only when it has the expected JSON type; others
// leave their field zero or empty.
CloudAccount FromAPIResponse(const Object& obj);

class SDK {
 public:
  config::Settings Settings;
  auth::PersonaPtr Persona;
  client::RestClient Client;

  Expected<std::vector<CloudAccount>> List(const Context& ctx);
  // The same accounts, each handed on as it is decoded from the answer's
  // text and freed after it.
  Expected<json::Elements<CloudAccount>> EachAccount(const Context& ctx);
  // nullopt, and no error, when no account of the answer matches.
  Expected<std::optional<CloudAccount>> Get(const Context& ctx, std::int64_t id);
  // The account with exactly this name (case counts), or nullopt.
  Expected<std::optional<CloudAccount>> GetByName(const Context& ctx, const std::string& name);
  // List, keeping the accounts whose provider equals `provider` under case folding.
  Expected<std::vector<CloudAccount>> GetByProvider(const Context& ctx, std::string_view provider);
  // accountType is sent unchanged; an empty description becomes
  // "<name> cloud account"; attributes are sent only when given.
  Expected<CloudAccount> Create(const Context& ctx, const std::string& name, const std::string& accountType,
                                const std::string& description, const std::optional<Object>& attributes, bool assisted);
  // A 404 answer gives the not-found AbortError, a 400 the in-use one.
  Status Delete(const Context& ctx, std::int64_t id);
};

// A RestClient of these settings and persona, with no options.
SDK NewSDK(const config::Settings& settings, auth::PersonaPtr persona);

}  // namespace zrk::cloudaccount

// The record's JSON form, members in the order of the struct.
template <>
struct zrk::json::Codec<zrk::cloudaccount::CloudAccount> {
  static void Encode(Writer& w, const zrk::cloudaccount::CloudAccount& v);
};
