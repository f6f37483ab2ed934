// team list|get|create|delete|update|add-member|remove-member|list-members|
// set-role|set-roles|add-resource: the platform's teams.

#include "cmd/platform/team.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>

#include "cmd/commands.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "internal/output/value.hpp"

namespace zrk::cmd {

namespace {

// Every piece of `text` between commas, trimmed.
std::vector<std::string> commaPieces(std::string_view text) {
  // Splits without dropping anything: "a, b,," gives "a", "b", "" and "", and an empty text gives
  // one empty piece. Callers that do not want empty pieces filter them, as splitList does.
  std::vector<std::string> out;
  for (;;) {
    const size_t comma = text.find(',');
    // When no comma is left, comma is npos and substr takes the whole remainder, so the last piece
    // needs no code of its own. The piece is copied into a string, which keeps it valid after text
    // moves on.
    out.emplace_back(TrimSpace(text.substr(0, comma)));
    // The test comes after the push, so the last piece is stored before the loop ends. It also
    // protects the next line, where npos + 1 would wrap to 0 and the loop would not advance.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// One place for the wording, so that get and list-members report an unknown team in the same way.
// The ID is quoted as typed.
Error teamNotFound(const std::string& id) { return Error::Format("team {} not found", gostr::Quote(id)); }

Status runTeamList(cli::Command& cmd, const cli::Args&) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  // Authentication comes first because teamService dereferences the command's context. The other
  // handlers in this group follow the same order.
  auto teams = teamService(cmd).EachTeam(runContext(cmd));
  if (!teams) return Fail(teams.error());
  return Formatter(cmd).RenderList(std::move(*teams), "Teams",
                                   {"id", "name", "description", "createdBy", "sudoEnabled", "enabledAddOns"});
}

Status runTeamGet(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  auto found = teamService(cmd).GetTeam(runContext(cmd), args[0]);
  if (!found) return Fail(found.error());
  // The call itself worked but returned no team, which is reported as an error and not rendered as
  // an empty record.
  if (!*found) return Fail(teamNotFound(args[0]));
  return Formatter(cmd).RenderGet(**found, "Team");
}

// Two optional values keep "not given" apart from "empty". An empty description is treated as not
// given, whereas for add-ons what counts is whether the flag was typed.
Status runTeamCreate(cli::Command& cmd, const cli::Args&) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& name = cmd.GetString("name");
  if (name.empty()) return Fail("--name is required");
  std::optional<std::string> description;
  if (const auto& d = cmd.GetString("description"); !d.empty()) description = d;
  // Without the flag the server applies its default add-ons.
  std::optional<std::vector<team::AddOn>> addOns;
  // The three cases are distinct: no flag leaves addOns absent, --add-on none gives a present but
  // empty list, and --add-on kueue gives a list of one. Testing for an empty list instead would
  // turn "none" into the server default.
  if (cmd.Changed("add-on")) {
    auto parsed = parseAddOns(cmd.GetStrings("add-on"));
    // An unknown add-on name stops the command before the team is created.
    if (!parsed) return Fail(parsed.error());
    addOns = std::move(*parsed);
  }
  auto created =
      teamService(cmd).CreateTeamWithAddOns(runContext(cmd), name, description, cmd.GetBool("sudo-enabled"), addOns);
  if (!created) return Fail(created.error());
  return Formatter(cmd).RenderCreate(*created, "Team", fmt::format("Team '{}' created", name));
}

Status runTeamDelete(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  if (auto s = teamService(cmd).DeleteTeam(runContext(cmd), args[0]); !s) return s;
  return Formatter(cmd).RenderDelete("Team", fmt::format("Team '{}' deleted", args[0]));
}

// update and set-roles.
Status runTeamSetRoles(cli::Command& cmd, const cli::Args& args, const cli::StringFlag& rolesFlag) {
  // Shared by two commands that each declare their own --roles flag, so the flag handle comes in
  // as a parameter. The handler signature has no room for it, which is why addSetRolesLeaf wraps
  // this function in a lambda.
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& roles = rolesFlag.Get(cmd);
  if (roles.empty()) return Fail("--roles is required (comma-separated list)");
  // The split list is sent as a whole in one call, in the order typed.
  auto updated = teamService(cmd).UpdateRoles(runContext(cmd), args[0], splitRoles(roles));
  if (!updated) return Fail(updated.error());
  return Formatter(cmd).RenderUpdate(*updated, "Team", fmt::format("Team '{}' roles updated", args[0]));
}

// Uses the same UpdateRoles call as set-roles, with a list of one. The text is not split at
// commas, so it reaches the service as a single role.
Status runTeamSetRole(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& role = cmd.GetString("role");
  if (role.empty()) return Fail("--role is required");
  auto updated = teamService(cmd).UpdateRoles(runContext(cmd), args[0], std::vector<std::string>{role});
  if (!updated) return Fail(updated.error());
  return Formatter(cmd).RenderUpdate(*updated, "Team", fmt::format("Team '{}' role set to '{}'", args[0], role));
}

Status runTeamAddMember(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& userId = cmd.GetString("user-id");
  if (userId.empty()) return Fail("--user-id is required");
  if (auto s = teamService(cmd).AddUser(runContext(cmd), args[0], userId); !s) return s;
  // AddUser returns a status and no record, so the rendered record is put together from the two
  // IDs the user gave.
  const output::Map record{{"teamId", args[0]}, {"userId", userId}};
  return Formatter(cmd).RenderCreate(record, "Team Member",
                                     fmt::format("User '{}' added to team '{}'", userId, args[0]));
}

Status runTeamRemoveMember(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& userId = cmd.GetString("user-id");
  if (userId.empty()) return Fail("--user-id is required");
  // The user ID comes from the flag and the team ID from the argument. Both are strings, so
  // swapping them would still compile.
  if (auto s = teamService(cmd).RemoveUser(runContext(cmd), args[0], userId); !s) return s;
  return Formatter(cmd).RenderDelete("Team Member", fmt::format("User '{}' removed from team '{}'", userId, args[0]));
}

Status runTeamListMembers(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  // The not-found error is built up front and handed to the SDK call, which keeps its wording
  // equal to that of team get.
  auto members = teamService(cmd).EachTeamMember(runContext(cmd), args[0], teamNotFound(args[0]));
  if (!members) return Fail(members.error());
  return Formatter(cmd).RenderList(std::move(*members), "Team Members", {"id", "userId", "username", "email"});
}

// Follows the same pattern as add-member: check the flag, make the call, then render a record
// built from the IDs, since the call returns just a status.
Status runTeamAddResource(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& resourceId = cmd.GetString("resource-id");
  if (resourceId.empty()) return Fail("--resource-id is required");
  if (auto s = teamService(cmd).AddResource(runContext(cmd), args[0], resourceId); !s) return s;
  const output::Map record{{"teamId", args[0]}, {"resourceId", resourceId}};
  return Formatter(cmd).RenderCreate(record, "Team Resource",
                                     fmt::format("Resource '{}' added to team '{}'", resourceId, args[0]));
}

// The parent takes over the command through the unique_ptr. The returned reference is for
// declaring flags on the command once it is in place.
cli::Command& addLeaf(cli::Command& parent, cli::CommandSpec spec) {
  return parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
}

// A command that sets a team's roles from its --roles, declared with usage.
void addSetRolesLeaf(cli::Command& parent, cli::CommandSpec spec, std::string usage) {
  auto& cmd = addLeaf(parent, std::move(spec));
  // The flag can be declared only once the command exists, so run is filled in afterwards and spec
  // arrives without one.
  auto roles = cmd.Flags().String("roles", 0, "", std::move(usage));
  // The handle is captured by value because the local variable is gone by the time the command
  // runs.
  cmd.run = [roles](cli::Command& c, const cli::Args& a) { return runTeamSetRoles(c, a, roles); };
}

}  // namespace

// Repeats are dropped across the values as well as within one. The values "a, b" and "b,,c" give
// a, b, c.
std::vector<std::string> splitList(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    for (auto& piece : commaPieces(v)) {
      // Covers doubled and trailing commas as well as an empty flag value, which commaPieces
      // returns as one empty piece. A flag given as an empty string therefore yields an empty
      // list.
      if (piece.empty()) continue;
      bool seen = false;
      // A linear search keeps the first-seen order without a second container, which is enough for
      // lists typed by hand. The comparison is exact, so "Kueue" and "kueue" are both kept here.
      for (const auto& o : out) seen = seen || o == piece;
      if (!seen) out.push_back(std::move(piece));
    }
  }
  return out;
}

// Unlike splitList this filters nothing: "dev,,dev" stays three entries, "dev", "" and "dev".
std::vector<std::string> splitRoles(const std::string& text) { return commaPieces(text); }

// Precondition: RequireAuth has succeeded for this command. Neither the context pointer nor its
// settings are checked before they are dereferenced.
team::SDK teamService(const cli::Command& cmd) {
  const auto* ctx = clicontext::From(cmd);
  return team::NewSDK(*ctx->Settings, ctx->Persona);
}

void AttachTeamCommands(cli::Command& group) {
  // Goes on the commands that take a team ID, whose handlers read args[0] without a size check.
  // list and create take no ID and do not use it.
  constexpr auto one = cli::ArgCheck::Exactly(1);

  addLeaf(group, {.use = "list", .shortHelp = "List all teams", .run = runTeamList});
  addLeaf(group, {.use = "get <team-id>", .shortHelp = "Get a team by ID", .args = one, .run = runTeamGet});

  auto& create = addLeaf(group, {.use = "create", .shortHelp = "Create a new team", .run = runTeamCreate});
  // An empty default lets the handler treat a missing name and an empty one alike.
  create.Flags().String("name", 0, "", "team name (required)");
  create.Flags().String("description", 0, "", "team description");
  create.Flags().Bool("sudo-enabled", 0, false, "enable sudo for the team");
  create.Flags().Strings("add-on", 0, {},
                         "add-ons to enable: kueue, quorl, multikueue (repeatable or comma-separated; empty or "
                         "'none' enables none); omit for the server default (kueue)");

  addLeaf(group, {.use = "delete <team-id>", .shortHelp = "Delete a team", .args = one, .run = runTeamDelete});

  // update and set-roles run the same handler and differ in their help text, so a change to one
  // changes the other.
  addSetRolesLeaf(group, {.use = "update <team-id>", .shortHelp = "Update team roles", .args = one},
                  "comma-separated list of roles");

  auto& addMember = addLeaf(
      group,
      {.use = "add-member <team-id>", .shortHelp = "Add a user to a team", .args = one, .run = runTeamAddMember});
  addMember.Flags().String("user-id", 0, "", "user ID to add (required)");

  auto& removeMember = addLeaf(group, {.use = "remove-member <team-id>",
                                       .shortHelp = "Remove a user from a team",
                                       .args = one,
                                       .run = runTeamRemoveMember});
  removeMember.Flags().String("user-id", 0, "", "user ID to remove (required)");

  addLeaf(
      group,
      {.use = "list-members <team-id>", .shortHelp = "List members of a team", .args = one, .run = runTeamListMembers});

  auto& setRole = addLeaf(
      group,
      {.use = "set-role <team-id>", .shortHelp = "Set a single role on a team", .args = one, .run = runTeamSetRole});
  setRole.Flags().String("role", 0, "", "role to set (required)");

  addSetRolesLeaf(group, {.use = "set-roles <team-id>", .shortHelp = "Set multiple roles on a team", .args = one},
                  "comma-separated list of roles (required)");

  auto& addResource = addLeaf(group, {.use = "add-resource <team-id>",
                                      .shortHelp = "Add a resource to a team",
                                      .args = one,
                                      .run = runTeamAddResource});
  addResource.Flags().String("resource-id", 0, "", "resource ID to add (required)");

  // These add their commands to the same group but are defined apart from this function. They have
  // to be called here for set-add-ons and the permission group commands to appear under team.
  attachTeamAddOnCommands(group);
  attachPermissionGroupCommands(group);
}

}  // namespace zrk::cmd
