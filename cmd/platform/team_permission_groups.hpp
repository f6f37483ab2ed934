#pragma once
// team permission-group list|get|assignable|create|update|delete and team
// grant-group|revoke-group|list-groups: a cluster's permission groups and
// the groups that teams hold on it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "internal/output/output.hpp"
#include "sdk/team/team.hpp"

namespace zrk::cmd {

// The permission-group operations of the team service that the commands use.
class PermissionGroupAPI {
 public:
  virtual ~PermissionGroupAPI() = default;
  virtual Expected<team::AssignableClusterRoles> AssignableClusterPermissions(const Context& ctx,
                                                                              const team::ClusterRef& ref) = 0;
  virtual Expected<std::vector<team::ClusterPermissionGroup>> ClusterPermissionGroups(const Context& ctx,
                                                                                      const team::ClusterRef& ref) = 0;
  virtual Expected<team::PermissionGroupResult> CreateClusterPermissionGroup(
      const Context& ctx, const team::ClusterRef& ref, const std::string& name,
      const std::vector<std::string>& permissions, const std::optional<std::string>& description) = 0;
  virtual Expected<team::PermissionGroupResult> DeleteClusterPermissionGroup(const Context& ctx,
                                                                             const team::ClusterRef& ref,
                                                                             const std::string& name) = 0;
  virtual Expected<team::PermissionGroupResult> GrantTeamClusterPermissionGroups(const Context& ctx,
                                                                                 const std::string& teamId,
                                                                                 const std::vector<std::string>& groups,
                                                                                 const team::ClusterRef& ref) = 0;
  virtual Expected<team::PermissionGroupResult> RevokeTeamClusterPermissionGroups(
      const Context& ctx, const std::string& teamId, const std::vector<std::string>& groups,
      const team::ClusterRef& ref) = 0;
  virtual Expected<std::vector<std::string>> TeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                         const team::ClusterRef& ref) = 0;
  virtual Expected<team::PermissionGroupResult> UpdateClusterPermissionGroup(
      const Context& ctx, const team::ClusterRef& ref, const std::string& name,
      const std::vector<std::string>& permissions, const std::optional<std::string>& description) = 0;
};

// Where the handlers get the service from (after RequireAuth); by default
// the team service of the invocation's settings and persona. Tests replace it.
using PermissionGroupAPIFactory = std::function<std::unique_ptr<PermissionGroupAPI>(cli::Command& cmd)>;
extern PermissionGroupAPIFactory newPermissionGroupAPI;

// The cluster flags of every command here: --cluster, -c and
// --cluster-client-id.
struct ClusterRefFlags {
  cli::StringFlag cluster, clientId;
};
ClusterRefFlags clusterRefFlags(cli::Command& cmd);

// Those flags' values, trimmed; "--cluster is required" when both are empty.
Expected<team::ClusterRef> clusterRefFromFlags(const cli::Command& cmd, const ClusterRefFlags& flags);

// "  applied:  a, b\n" and "  rejected: c\n", each only when its list is
// not empty.
std::string describePermissionGroupResult(const team::PermissionGroupResult& result);

// Prints the outcome of a permission-group write and returns the command's
// status. A PermissionGroupError (the service answered without success) is
// shown (the result as JSON, or its lists on the formatter's error stream)
// and then returned; other errors are returned as they are. On success a
// "Warning: not applied: ..." line goes to the error stream (text form
// only) when something was
// rejected, then the result is rendered as an update with its message, or
// `defaultMessage` when it has none.
Status finishPermissionGroupWrite(const output::Formatter& f, const Expected<team::PermissionGroupResult>& result,
                                  const std::string& defaultMessage);

}  // namespace zrk::cmd
