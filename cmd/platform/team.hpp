#pragma once
// The `team` command group: teams, their members, roles, resources and
// add-ons, and (team_permission_groups) the permission groups they hold.

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/team/team.hpp"

namespace zrk::cmd {

// The values of a repeatable list flag: every value split at commas, pieces
// trimmed, empty pieces and repeats (exact comparison) dropped, first-seen
// order kept.
std::vector<std::string> splitList(const std::vector<std::string>& values);

// The values of --add-on as add-ons: names compared without "-", "_" and
// case; "none" is skipped; repeats are dropped. Never absent: an empty list
// means that no add-on is enabled.
Expected<std::vector<team::AddOn>> parseAddOns(const std::vector<std::string>& values);

// The --roles text as a role list: split at each comma, pieces trimmed;
// empty pieces and repeats are kept.
std::vector<std::string> splitRoles(const std::string& text);

// The team service of an authenticated invocation (after RequireAuth).
team::SDK teamService(const cli::Command& cmd);

// Attached by AttachTeamCommands under `team`.
void attachTeamAddOnCommands(cli::Command& team);
void attachPermissionGroupCommands(cli::Command& team);

}  // namespace zrk::cmd
