#pragma once
// Client of the platform's team service ("/teams/graphql"): teams, their
// add-ons, roles, members and resources, and the permission groups that
// teams hold on clusters.

#include <functional>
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
#include "sdk/config/config.hpp"

namespace zrk::team {

// Runs one GraphQL document with its variables (an object) and returns the
// answer's "data" object. Anything with an Execute of this shape fits, e.g.
//   [&c](auto& ctx, auto& q, auto& v) { return c.Execute(ctx, q, v); }
// for a client::GraphQLClient c.
using Executor =
    std::function<Expected<json::Value>(const Context& ctx, const std::string& query, const json::Value& variables)>;

// A team add-on; the values are sent as they are.
using AddOn = std::string;
inline const AddOn AddOnKueue = "KUEUE";
inline const AddOn AddOnQuorl = "QUORL";
inline const AddOn AddOnMultiKueue = "MULTIKUEUE";

// ---- permission groups -----------------------------------------------------

// A cluster named by its client id, its name, or both (the service decides).
struct ClusterRef {
  std::string ClientID;
  std::string ClusterName;
};

using PermissionGroupKind = std::string;

struct ClusterRoles {
  std::vector<std::string> PermissionRoles;   // "permissionRoles"
  std::vector<std::string> ApplicationRoles;  // "applicationRoles"
  bool operator==(const ClusterRoles&) const = default;
};

struct ClusterPermissionGroup {
  std::string Name;                        // "name"
  std::optional<std::string> Description;  // "description", null when absent
  PermissionGroupKind Kind;                // "kind"
  ClusterRoles Roles;                      // "roles"
  bool Editable = false;                   // "editable"
  bool operator==(const ClusterPermissionGroup&) const = default;
};

struct Role {
  std::string Name;                        // "name"
  std::optional<std::string> Description;  // "description"
  bool ClientRole = false;                 // "clientRole"
  bool operator==(const Role&) const = default;
};

struct AssignableClusterRoles {
  std::vector<Role> PermissionRoles;   // "permissionRoles"
  std::vector<Role> ApplicationRoles;  // "applicationRoles"
  bool operator==(const AssignableClusterRoles&) const = default;
};

// The answer of every permission-group mutation.
struct PermissionGroupResult {
  bool Success = false;               // "success"
  std::string Message;                // "message"
  std::vector<std::string> Applied;   // "applied": names that took effect
  std::vector<std::string> Rejected;  // "rejected": names that did not
  bool operator==(const PermissionGroupResult&) const = default;
};

// The payload of the error a mutation returns when the service reports no
// success; the error's text is Result.Message. Find it with
// err.Find<team::PermissionGroupError>().
struct PermissionGroupError {
  PermissionGroupResult Result;
};
Error ToError(PermissionGroupError e);

// ---- the service -------------------------------------------------------------

class SDK;

// A team service with no executor: each operation uses a new GraphQL client
// on "/teams/graphql" with these settings and persona.
SDK NewSDK(config::Settings settings, auth::PersonaPtr persona);

// Team records are the GraphQL objects as the service sent them (JSON
// objects holding the members each operation selects).
class SDK {
 public:
  // With an executor, every request goes through it instead.
  SDK(config::Settings settings, auth::PersonaPtr persona, Executor exec = {});

  // At most 1000 teams; no further page is asked for.
  Expected<std::vector<json::Value>> ListTeams(const Context& ctx);
  // The same teams, each handed on as it is read from the answer's text.
  Expected<json::Elements<json::Value>> EachTeam(const Context& ctx);
  // None (no error) when the service has no such team.
  Expected<std::optional<json::Value>> GetTeam(const Context& ctx, const std::string& teamId);
  // The team's userAssociations, each handed on as it is read from the
  // answer's text; the walk ends with `notFound` when there is no such team.
  Expected<json::Elements<json::Value>> EachTeamMember(const Context& ctx, const std::string& teamId, Error notFound);
  // The first team whose name equals `name` under Unicode case folding.
  Expected<std::optional<json::Value>> GetTeamByName(const Context& ctx, const std::string& name);
  Expected<json::Value> CreateTeam(const Context& ctx, const std::string& name,
                                   const std::optional<std::string>& description, bool sudoEnabled);
  // No list: the server's default add-ons; an empty list: none.
  Expected<json::Value> CreateTeamWithAddOns(const Context& ctx, const std::string& name,
                                             const std::optional<std::string>& description, bool sudoEnabled,
                                             const std::optional<std::vector<AddOn>>& addOns);
  Expected<json::Value> SetAddOns(const Context& ctx, const std::string& teamId, const std::vector<AddOn>& addOns);
  Status DeleteTeam(const Context& ctx, const std::string& teamId);
  // An absent list is sent as null. The result is the answer as it came.
  Expected<json::Value> UpdateRoles(const Context& ctx, const std::string& teamId,
                                    const std::optional<std::vector<std::string>>& roles);
  Status AddUser(const Context& ctx, const std::string& teamId, const std::string& userId);
  Status RemoveUser(const Context& ctx, const std::string& teamId, const std::string& userId);
  // resourceId: a cluster's client id.
  Status AddResource(const Context& ctx, const std::string& teamId, const std::string& resourceId);
  Status RemoveResource(const Context& ctx, const std::string& teamId, const std::string& resourceId);

  Expected<std::vector<ClusterPermissionGroup>> ClusterPermissionGroups(const Context& ctx, const ClusterRef& ref);
  Expected<std::vector<std::string>> TeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                 const ClusterRef& ref);
  Expected<AssignableClusterRoles> AssignableClusterPermissions(const Context& ctx, const ClusterRef& ref);
  // The mutations fail with a PermissionGroupError (carrying the result)
  // when the service answers without success.
  Expected<PermissionGroupResult> CreateClusterPermissionGroup(const Context& ctx, const ClusterRef& ref,
                                                               const std::string& name,
                                                               const std::vector<std::string>& permissions,
                                                               const std::optional<std::string>& description);
  Expected<PermissionGroupResult> UpdateClusterPermissionGroup(const Context& ctx, const ClusterRef& ref,
                                                               const std::string& name,
                                                               const std::vector<std::string>& permissions,
                                                               const std::optional<std::string>& description);
  Expected<PermissionGroupResult> DeleteClusterPermissionGroup(const Context& ctx, const ClusterRef& ref,
                                                               const std::string& name);
  Expected<PermissionGroupResult> GrantTeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                   const std::vector<std::string>& groups,
                                                                   const ClusterRef& ref);
  Expected<PermissionGroupResult> RevokeTeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                    const std::vector<std::string>& groups,
                                                                    const ClusterRef& ref);

 private:
  Executor gqlClient() const;
  // What the GraphQL requests carry that no quote of their answers may show.
  std::vector<std::string> secrets() const;
  Status runStatusMutation(const Context& ctx, const char* member, const std::string& document,
                           const json::Value& variables, const std::string& wrap, const char* failure);
  Expected<PermissionGroupResult> runPermissionGroupMutation(const Context& ctx, const char* member,
                                                             const std::string& document, json::Value input);

  config::Settings settings_;
  auth::PersonaPtr persona_;
  Executor exec_;
};

}  // namespace zrk::team

template <>
struct zrk::json::Record<zrk::team::ClusterRoles> {
  using T = zrk::team::ClusterRoles;
  static constexpr auto fields = std::make_tuple(json::Field("permissionRoles", &T::PermissionRoles),
                                                 json::Field("applicationRoles", &T::ApplicationRoles));
};
template <>
struct zrk::json::Record<zrk::team::ClusterPermissionGroup> {
  using T = zrk::team::ClusterPermissionGroup;
  static constexpr auto fields = std::make_tuple(
      json::Field("name", &T::Name), json::Field("description", &T::Description), json::Field("kind", &T::Kind),
      json::Field("roles", &T::Roles), json::Field("editable", &T::Editable));
};
template <>
struct zrk::json::Record<zrk::team::Role> {
  using T = zrk::team::Role;
  static constexpr auto fields =
      std::make_tuple(json::Field("name", &T::Name), json::Field("description", &T::Description),
                      json::Field("clientRole", &T::ClientRole));
};
template <>
struct zrk::json::Record<zrk::team::AssignableClusterRoles> {
  using T = zrk::team::AssignableClusterRoles;
  static constexpr auto fields = std::make_tuple(json::Field("permissionRoles", &T::PermissionRoles),
                                                 json::Field("applicationRoles", &T::ApplicationRoles));
};
template <>
struct zrk::json::Record<zrk::team::PermissionGroupResult> {
  using T = zrk::team::PermissionGroupResult;
  static constexpr auto fields =
      std::make_tuple(json::Field("success", &T::Success), json::Field("message", &T::Message),
                      json::Field("applied", &T::Applied), json::Field("rejected", &T::Rejected));
};
