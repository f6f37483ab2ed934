// team permission-group ... and team grant-group|revoke-group|list-groups.

#include "cmd/platform/team_permission_groups.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "cmd/handler.hpp"
#include "cmd/platform/team.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "internal/output/value.hpp"

namespace zrk::cmd {

namespace {

// The team service answers every operation itself.
class SdkPermissionGroupAPI final : public PermissionGroupAPI {
 public:
  // Takes the SDK by value and moves it in, so the adapter owns its service and does not depend on
  // the caller's copy.
  explicit SdkPermissionGroupAPI(team::SDK sdk) : sdk_(std::move(sdk)) {}

  Expected<team::AssignableClusterRoles> AssignableClusterPermissions(const Context& ctx,
                                                                      const team::ClusterRef& ref) override {
    return sdk_.AssignableClusterPermissions(ctx, ref);
  }
  Expected<std::vector<team::ClusterPermissionGroup>> ClusterPermissionGroups(const Context& ctx,
                                                                              const team::ClusterRef& ref) override {
    return sdk_.ClusterPermissionGroups(ctx, ref);
  }
  Expected<team::PermissionGroupResult> CreateClusterPermissionGroup(
      const Context& ctx, const team::ClusterRef& ref, const std::string& name,
      const std::vector<std::string>& permissions, const std::optional<std::string>& description) override {
    return sdk_.CreateClusterPermissionGroup(ctx, ref, name, permissions, description);
  }
  Expected<team::PermissionGroupResult> DeleteClusterPermissionGroup(const Context& ctx, const team::ClusterRef& ref,
                                                                     const std::string& name) override {
    return sdk_.DeleteClusterPermissionGroup(ctx, ref, name);
  }
  Expected<team::PermissionGroupResult> GrantTeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                         const std::vector<std::string>& groups,
                                                                         const team::ClusterRef& ref) override {
    // Groups come before the cluster reference here, while the calls that manage the groups
    // themselves take the reference first. The order follows the SDK's own.
    return sdk_.GrantTeamClusterPermissionGroups(ctx, teamId, groups, ref);
  }
  Expected<team::PermissionGroupResult> RevokeTeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                          const std::vector<std::string>& groups,
                                                                          const team::ClusterRef& ref) override {
    return sdk_.RevokeTeamClusterPermissionGroups(ctx, teamId, groups, ref);
  }
  Expected<std::vector<std::string>> TeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                 const team::ClusterRef& ref) override {
    return sdk_.TeamClusterPermissionGroups(ctx, teamId, ref);
  }
  Expected<team::PermissionGroupResult> UpdateClusterPermissionGroup(
      const Context& ctx, const team::ClusterRef& ref, const std::string& name,
      const std::vector<std::string>& permissions, const std::optional<std::string>& description) override {
    return sdk_.UpdateClusterPermissionGroup(ctx, ref, name, permissions, description);
  }

 private:
  // The overrides forward to this object and keep no state of their own.
  team::SDK sdk_;
};

// A formatter may carry its own error sink, and a null pointer means the process's standard error.
// Handlers that warn or print details go through here, which keeps that text out of the regular
// output.
output::Sink& errorStream(const output::Formatter& f) { return f.err ? *f.err : output::Stderr(); }

// The separator goes in front of an item once there is text before it, so "a" and "b" give "a, b"
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// Carries both lists even when they are empty, so the rendered result has the same four keys after
// every write.
output::Map permissionGroupResultMap(const team::PermissionGroupResult& r) {
  return output::Map{
      {"success", r.Success},
      {"message", r.Message},
      {"applied", output::Strings(r.Applied)},
      {"rejected", output::Strings(r.Rejected)},
  };
}

// What every handler does first: authentication, the cluster, the service.
struct GroupCall {
  // Holds at least one of a client ID or a cluster name, because clusterRefFromFlags fails when
  // both are blank.
  team::ClusterRef ref;
  // Owned by the call, so it is destroyed when the handler returns. Results that are needed later
  // must not depend on it.
  std::unique_ptr<PermissionGroupAPI> api;
};

// The order matters: authentication must come before the service is built, since the default
// factory reads the authenticated context. The cluster flags are checked in between, so a missing
// cluster is reported without building a service.
Expected<GroupCall> beginGroupCall(cli::Command& cmd, const ClusterRefFlags& cluster) {
  if (auto s = middleware::RequireAuth(cmd); !s) return Fail(s.error());
  auto ref = clusterRefFromFlags(cmd, cluster);
  if (!ref) return Fail(ref.error());
  return GroupCall{std::move(*ref), newPermissionGroupAPI(cmd)};
}

Status renderPermissionGroups(const output::Formatter& f, const std::vector<team::ClusterPermissionGroup>& groups) {
  constexpr const char* title = "Permission Groups";
  // JSON output gets the groups as they are, with their full role lists. The table below shows
  // only how many roles there are.
  if (f.JSON) return f.RenderList(groups, title);
  auto rows = output::RowsOf(f, groups, [](const auto& g) {
    return output::Map{
        {"name", g.Name},
        {"kind", g.Kind},
        {"editable", g.Editable},
        {"permissions", g.Roles.PermissionRoles.size()},
        {"applicationRoles", g.Roles.ApplicationRoles.size()},
        {"description", g.Description.value_or("")},
    };
  });
  if (!rows) return Fail(rows.error());
  return f.RenderList(*rows, title, {"name", "kind", "editable", "permissions", "applicationRoles", "description"});
}

// Flattens two lists into one table, with a type column to tell them apart. In JSON mode the roles
// are rendered in their original two-list form.
Status renderAssignable(const output::Formatter& f, const team::AssignableClusterRoles& roles) {
  constexpr const char* title = "Assignable Permissions";
  if (f.JSON) return f.RenderGet(roles, title);
  std::vector<output::Map> rows;
  // Captures rows by reference and appends to it, so the order of the two calls below is the order
  // in the table: permissions first, then applications.
  auto add = [&rows, &f](const char* type, const std::vector<team::Role>& list) -> Status {
    for (const auto& r : list)
      if (auto st = output::AddRow(
              f, rows, output::Map{{"type", type}, {"name", r.Name}, {"description", r.Description.value_or("")}});
          !st)
        return st;
    return {};
  };
  if (auto st = add("permission", roles.PermissionRoles); !st) return st;
  if (auto st = add("application", roles.ApplicationRoles); !st) return st;
  return f.RenderList(rows, title, {"type", "name", "description"});
}

Status runPermissionGroupList(cli::Command& cmd, const cli::Args&, const ClusterRefFlags& cluster) {
  auto call = beginGroupCall(cmd, cluster);
  if (!call) return Fail(call.error());
  // runContext supplies the context for the service call, while the cluster comes from the
  // reference that beginGroupCall checked.
  auto groups = call->api->ClusterPermissionGroups(runContext(cmd), call->ref);
  if (!groups) return Fail(groups.error());
  return renderPermissionGroups(Formatter(cmd), *groups);
}

// Returns a pointer into the caller's vector, so that vector must outlive it and must not be
// changed meanwhile. The match is exact, including case, and nullptr means no group has that name.
const team::ClusterPermissionGroup* findPermissionGroup(const std::vector<team::ClusterPermissionGroup>& groups,
                                                        const std::string& name) {
  for (const auto& g : groups)
    if (g.Name == name) return &g;
  return nullptr;
}

Status runPermissionGroupGet(cli::Command& cmd, const cli::Args& args, const ClusterRefFlags& cluster) {
  auto call = beginGroupCall(cmd, cluster);
  if (!call) return Fail(call.error());
  // The group is picked out of the cluster's full list on this side, so get makes the same service
  // call as list.
  auto groups = call->api->ClusterPermissionGroups(runContext(cmd), call->ref);
  if (!groups) return Fail(groups.error());
  const auto* group = findPermissionGroup(*groups, args[0]);
  // The list was fetched without trouble but lacks the name. This has to be tested before the
  // pointer is dereferenced below.
  if (!group) return Failf("permission group {} not found", gostr::Quote(args[0]));
  return Formatter(cmd).RenderGet(*group, "Permission Group");
}

Status runPermissionGroupAssignable(cli::Command& cmd, const cli::Args&, const ClusterRefFlags& cluster) {
  auto call = beginGroupCall(cmd, cluster);
  if (!call) return Fail(call.error());
  auto roles = call->api->AssignableClusterPermissions(runContext(cmd), call->ref);
  if (!roles) return Fail(roles.error());
  return renderAssignable(Formatter(cmd), *roles);
}

// Selects both the service call and the verb in the success message of runPermissionGroupWrite.
enum class GroupWrite { Create, Update };

// The flags of a permission group's create or update.
struct WriteFlags {
  // These are handles, not values. The text is read through Get with the command at run time,
  // after the command line has been parsed.
  cli::StringFlag name;
  cli::StringsFlag permission;
  cli::StringFlag description;
};

// One body for create and update, since both take the same flags and have the same requirements.
// In particular, update needs --permission as well, even when it is the description that changes.
Status runPermissionGroupWrite(cli::Command& cmd, GroupWrite op, const ClusterRefFlags& cluster,
                               const WriteFlags& flags) {
  auto call = beginGroupCall(cmd, cluster);
  if (!call) return Fail(call.error());
  const std::string& name = flags.name.Get(cmd);
  // Trimming is part of the test, so a name made of spaces counts as missing.
  if (TrimSpace(name).empty()) return Fail("--name is required");
  // Repeated flags and comma lists can be mixed. The values "trainjobs:read, a" and "a" give two
  // permissions, "trainjobs:read" and "a".
  const std::vector<std::string> permissions = splitList(flags.permission.Get(cmd));
  // Tested after splitting, so a value made of commas and spaces is also reported as missing.
  if (permissions.empty()) return Fail("--permission is required (repeat the flag or pass a comma-separated list)");
  std::optional<std::string> description;
  // Changed is used in place of a test for empty text, so an empty --description reaches the
  // service as an empty string, and leaving the flag out sends no description at all.
  if (flags.description.Changed(cmd)) description = flags.description.Get(cmd);

  const Context ctx = runContext(cmd);
  // Both calls return the same result type, so their success and failure are handled in one place
  // below.
  auto result = op == GroupWrite::Create
                    ? call->api->CreateClusterPermissionGroup(ctx, call->ref, name, permissions, description)
                    : call->api->UpdateClusterPermissionGroup(ctx, call->ref, name, permissions, description);
  return finishPermissionGroupWrite(
      Formatter(cmd), result,
      fmt::format("Permission group '{}' {}", name, op == GroupWrite::Create ? "created" : "updated"));
}

Status runPermissionGroupDelete(cli::Command& cmd, const cli::Args& args, const ClusterRefFlags& cluster) {
  auto call = beginGroupCall(cmd, cluster);
  if (!call) return Fail(call.error());
  // The result is not checked here, because finishPermissionGroupWrite has to see a failure to
  // print the details that a refusal carries.
  auto result = call->api->DeleteClusterPermissionGroup(runContext(cmd), call->ref, args[0]);
  return finishPermissionGroupWrite(Formatter(cmd), result, fmt::format("Permission group '{}' deleted", args[0]));
}

enum class GroupChange { Grant, Revoke };

// The team ID is passed in already taken from the arguments. The groups come from --group, so one
// call can grant or revoke several.
Status runTeamGroupChange(cli::Command& cmd, const std::string& teamId, GroupChange op, const ClusterRefFlags& cluster,
                          const cli::StringsFlag& groupFlag) {
  auto call = beginGroupCall(cmd, cluster);
  if (!call) return Fail(call.error());
  const std::vector<std::string> groups = splitList(groupFlag.Get(cmd));
  // Stops a call that names no group before it reaches the service.
  if (groups.empty()) return Fail("--group is required (repeat the flag or pass a comma-separated list)");
  const Context ctx = runContext(cmd);
  if (op == GroupChange::Grant) {
    auto result = call->api->GrantTeamClusterPermissionGroups(ctx, teamId, groups, call->ref);
    // This message is a fallback, used when the service's result has no message of its own.
    return finishPermissionGroupWrite(Formatter(cmd), result, fmt::format("Granted to team '{}'", teamId));
  }
  auto result = call->api->RevokeTeamClusterPermissionGroups(ctx, teamId, groups, call->ref);
  return finishPermissionGroupWrite(Formatter(cmd), result, fmt::format("Revoked from team '{}'", teamId));
}

Status runTeamListGroups(cli::Command& cmd, const cli::Args& args, const ClusterRefFlags& cluster) {
  auto call = beginGroupCall(cmd, cluster);
  if (!call) return Fail(call.error());
  auto names = call->api->TeamClusterPermissionGroups(runContext(cmd), args[0], call->ref);
  if (!names) return Fail(names.error());
  const auto f = Formatter(cmd);
  // The service returns bare names, so each is wrapped in a one-column record to fit the table.
  auto rows = output::RowsOf(f, *names, [](const auto& n) { return output::Map{{"group", n}}; });
  if (!rows) return Fail(rows.error());
  return f.RenderList(*rows, "Groups", {"group"});
}

// Declares the flags on the command and returns their handles, so it must be called once per
// command while the command is being set up. Create and update each get their own set.
WriteFlags writeFlags(cli::Command& cmd) {
  return {
      .name = cmd.Flags().String("name", 0, "", "permission group name (required)"),
      .permission = cmd.Flags().Strings(
          "permission", 0, {}, "permission to include, e.g. trainjobs:read (repeatable or comma-separated; required)"),
      .description = cmd.Flags().String("description", 0, "", "permission group description")};
}

// A new leaf under parent made from spec (which has no run of its own), with
// the cluster flags; the caller sets its run.
struct GroupLeaf {
  // A reference to a command owned by its parent, so a GroupLeaf is meant for use during setup.
  // The run functions capture the flag handles and not this struct.
  cli::Command& cmd;
  ClusterRefFlags cluster;
};
// The cluster flags are declared here, which gives the leaves made this way the same --cluster and
// --cluster-client-id. A command is not ready until the caller has assigned its run.
GroupLeaf newLeaf(cli::Command& parent, cli::CommandSpec spec) {
  auto& cmd = parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
  return {cmd, clusterRefFlags(cmd)};
}

using GroupHandler = Status (*)(cli::Command&, const cli::Args&, const ClusterRefFlags&);

// A leaf whose handler reads no flag but the cluster ones.
void addLeaf(cli::Command& parent, cli::CommandSpec spec, GroupHandler run) {
  auto leaf = newLeaf(parent, std::move(spec));
  // The handler needs a third argument that the command's run signature lacks, so the lambda
  // supplies it. The flag handles are copied in, because leaf goes out of scope when this function
  // returns.
  leaf.cmd.run = [run, cluster = leaf.cluster](cli::Command& c, const cli::Args& a) { return run(c, a, cluster); };
}

void addWriteLeaf(cli::Command& parent, cli::CommandSpec spec, GroupWrite op) {
  auto leaf = newLeaf(parent, std::move(spec));
  // Capture initialisers run when the lambda is created, so writeFlags declares the flags now,
  // during setup, and not when the command runs. Moving that call into the body would declare them
  // after parsing.
  leaf.cmd.run = [op, cluster = leaf.cluster, flags = writeFlags(leaf.cmd)](cli::Command& c, const cli::Args&) {
    return runPermissionGroupWrite(c, op, cluster, flags);
  };
}

void addGroupChangeLeaf(cli::Command& parent, cli::CommandSpec spec, GroupChange op) {
  auto leaf = newLeaf(parent, std::move(spec));
  // Declared before the lambda so that its handle can be captured. The flag exists on grant and
  // revoke but not on the other cluster commands.
  auto group =
      leaf.cmd.Flags().Strings("group", 0, {}, "permission group name (repeatable or comma-separated; required)");
  leaf.cmd.run = [op, cluster = leaf.cluster, group](cli::Command& c, const cli::Args& a) {
    // Reading a[0] relies on the spec asking for exactly one argument, as both callers in
    // attachPermissionGroupCommands do.
    return runTeamGroupChange(c, a[0], op, cluster, group);
  };
}

// The text names the grant-group command, which attachPermissionGroupCommands adds under team, so
// renaming the command means changing this text too.
constexpr const char* kPermissionGroupLong =
    "A permission group is a named bundle of a cluster's permissions, such as\n"
    "trainjobs:read, that can be granted to a team on that cluster. The platform\n"
    "owns the default groups: it reconciles them on every provision of the\n"
    "cluster, and they cannot be changed or deleted. Users may add custom groups.\n"
    "\n"
    "Grant a group to a team with \"zrk team grant-group\".";

}  // namespace

// A variable and not a function, so that another factory can be assigned and the handlers then
// work against a different PermissionGroupAPI. beginGroupCall calls it once per command run, after
// authentication, which teamService needs.
PermissionGroupAPIFactory newPermissionGroupAPI = [](cli::Command& cmd) -> std::unique_ptr<PermissionGroupAPI> {
  return std::make_unique<SdkPermissionGroupAPI>(teamService(cmd));
};

// Both flags are optional as far as parsing goes. The rule that one of them must be given is
// applied later by clusterRefFromFlags.
ClusterRefFlags clusterRefFlags(cli::Command& cmd) {
  return {.cluster = cmd.Flags().String("cluster", 'c', "", "cluster name"),
          .clientId =
              cmd.Flags().String("cluster-client-id", 0, "", "cluster Keycloak client id (alternative to --cluster)")};
}

Expected<team::ClusterRef> clusterRefFromFlags(const cli::Command& cmd, const ClusterRefFlags& flags) {
  // Both values are trimmed before the check, so "  prod " becomes "prod" and a value of spaces
  // counts as missing.
  team::ClusterRef ref{.ClientID = std::string(TrimSpace(flags.clientId.Get(cmd))),
                       .ClusterName = std::string(TrimSpace(flags.cluster.Get(cmd)))};
  // Either flag is enough. When both are given, both values are passed on and no choice is made
  // here.
  if (ref.ClientID.empty() && ref.ClusterName.empty()) return Fail("--cluster is required");
  return ref;
}

// Empty lists leave out their line, so a result without details gives an empty string. Applied a
// and b with rejected c gives two indented lines, "applied:  a, b" and "rejected: c", where the
// extra space lines up the lists.
std::string describePermissionGroupResult(const team::PermissionGroupResult& result) {
  std::string out;
  if (!result.Applied.empty()) out += fmt::format("  applied:  {}\n", ShowControls(joined(result.Applied)));
  if (!result.Rejected.empty()) out += fmt::format("  rejected: {}\n", ShowControls(joined(result.Rejected)));
  return out;
}

// The common end of create, update, delete, grant and revoke. It sorts outcomes into three: a
// refusal that carries a result, another failure, and success, which may still include rejected
// items.
Status finishPermissionGroupWrite(const output::Formatter& f, const Expected<team::PermissionGroupResult>& result,
                                  const std::string& defaultMessage) {
  if (!result) {
    // Looks for a typed error that holds the service's result. Without one there are no details to
    // show, and the error is returned as it is.
    const auto* refused = result.error().Find<team::PermissionGroupError>();
    if (!refused) return Fail(result.error());
    // The command fails with the service's message whether or not the
    // details could be written.
    if (f.JSON) {
      (void)f.RenderGet(refused->Result, "Permission Group");  // details only
    } else {
      (void)errorStream(f).Write(describePermissionGroupResult(refused->Result));  // details only
    }
    return Fail(result.error());
  }
  // A successful call can still leave some items out. Text output warns about them on the error
  // stream, while JSON output already has them under "rejected", so a warning there would be a
  // duplicate.
  if (!f.JSON && !result->Rejected.empty())
    (void)errorStream(f).Write(  // advisory
        fmt::format("Warning: not applied: {}\n", ShowControls(joined(result->Rejected))));
  // The service's own message wins over the caller's default and is passed through ShowControls
  // first, as are the names printed above.
  return f.RenderUpdate(permissionGroupResultMap(*result), "Permission Group",
                        result->Message.empty() ? defaultMessage : ShowControls(result->Message));
}

// Builds two levels: managing the groups of a cluster goes under permission-group, while granting,
// revoking and listing a team's groups sit directly under team, since they take a team ID.
void attachPermissionGroupCommands(cli::Command& team) {
  constexpr auto none = cli::ArgCheck::None();
  constexpr auto one = cli::ArgCheck::Exactly(1);
  // The parent command has no run of its own. The reference is kept to attach the leaves below it.
  auto& group = team.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "permission-group",
      .aliases = {"permission-groups", "pg"},
      .shortHelp = "Manage a cluster's permission groups",
      .longHelp = kPermissionGroupLong,
  }));

  // The argument checks match how the handlers read their input: none where they use flags alone,
  // and one where they index args[0].
  addLeaf(group, {.use = "list", .shortHelp = "List a cluster's permission groups", .args = none},
          runPermissionGroupList);
  addLeaf(group,
          {.use = "get <name>", .shortHelp = "Show a permission group and the permissions it holds", .args = one},
          runPermissionGroupGet);
  addLeaf(
      group,
      {.use = "assignable", .shortHelp = "List the permissions a cluster offers to permission groups", .args = none},
      runPermissionGroupAssignable);
  // The name is passed as --name here, whereas get and delete take it as an argument. The run
  // lambda made by addWriteLeaf ignores positional arguments, so the spec refuses them.
  addWriteLeaf(group, {.use = "create", .shortHelp = "Create a custom permission group on a cluster", .args = none},
               GroupWrite::Create);
  addWriteLeaf(
      group,
      {.use = "update", .shortHelp = "Replace a custom permission group's permissions or description", .args = none},
      GroupWrite::Update);
  addLeaf(group, {.use = "delete <name>", .shortHelp = "Delete a custom permission group", .args = one},
          runPermissionGroupDelete);

  // The enum value is what separates grant from revoke, as both commands share their flags and
  // handler.
  addGroupChangeLeaf(
      team,
      {.use = "grant-group <team-id>", .shortHelp = "Grant permission groups to a team on a cluster", .args = one},
      GroupChange::Grant);
  addGroupChangeLeaf(
      team,
      {.use = "revoke-group <team-id>", .shortHelp = "Revoke permission groups from a team on a cluster", .args = one},
      GroupChange::Revoke);
  // Uses addLeaf because its handler needs nothing beyond the team ID and the cluster flags.
  addLeaf(team,
          {.use = "list-groups <team-id>",
           .shortHelp = "List the permission groups a team holds on a cluster",
           .args = one},
          runTeamListGroups);
}

}  // namespace zrk::cmd
