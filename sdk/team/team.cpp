/*
 * Sends each team or cluster permission-group operation as a GraphQL document with JSON variables
 * and turns the answer into a record, a typed value or an error. Requests go through the executor
 * when one was given, otherwise through a client built for that call; the two streaming walks use
 * that client directly to read the answer's text. Mutations that share an answer shape share a
 * runner, which separates a failed request, an answer of the wrong shape and a refusal by the
 * service. Operations naming a cluster check the reference before anything is sent. No method
 * reassigns the settings, persona or executor, so calls need no particular order.
 */
#include "sdk/team/team.hpp"

#include <memory>
#include <utility>

#include "core/base/gostr.hpp"
#include "sdk/client/answer.hpp"
#include "sdk/client/graphql.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::team {
namespace {

// Shared by the executor-less requests and by secrets(), so both describe clients made for the
// same endpoint.
constexpr const char* kTeamsPath = "/teams/graphql";

// The edges/node shape is what ConnectionNodes and EachConnectionNode walk under "teams". Records
// from here are thinner than GetTeam's: they have no createdAt, organization, userAssociations or
// resourceAssociations.
const std::string kListTeams = R"(
query getTeams($first: Int!) {
    teams(first: $first) {
        edges {
            node {
                id
                name
                description
                createdBy
                sudoEnabled
                enabledAddOns
            }
        }
    }
})";

// GetTeam and EachTeamMember both send this document. The member walk reads userAssociations out
// of it, so dropping that selection would leave the walk without members.
const std::string kGetTeam = R"(
query getTeam($teamId: String!) {
    team(teamId: $teamId) {
        id
        name
        description
        createdAt
        createdBy
        organization
        sudoEnabled
        enabledAddOns
        userAssociations {
            id
            userId
            username
            email
        }
        resourceAssociations {
            id
            resourceId
        }
    }
})";

// The answer is either a Team or a GenericMessage, and the message is selected without a success
// flag. CreateTeamWithAddOns tells the two apart by id and message, so both must stay selected.
const std::string kCreateTeam = R"(
mutation createTeam($input: CreateTeamInput!) {
    createTeam(input: $input) {
        ... on Team {
            id
            name
            description
            createdAt
            createdBy
            organization
            sudoEnabled
            enabledAddOns
        }
        ... on GenericMessage {
            message
        }
    }
})";

// SetAddOns recognises the Team answer by its id, so id must stay in the first fragment even if a
// caller has no use for it.
const std::string kSetAddOns = R"(
mutation setTeamAddOns($input: SetTeamAddOnsInput!) {
    setTeamAddOns(input: $input) {
        ... on Team {
            id
            name
            enabledAddOns
        }
        ... on GenericMessage {
            message
            success
        }
    }
})";

// The team id is a variable of its own here, not a member of an input object, which is why this
// document is not built by genericMessageMutation.
const std::string kDeleteTeam = R"(
mutation deleteTeam($teamId: String!) {
    deleteTeam(teamId: $teamId) {
        ... on GenericMessage {
            message
            success
        }
    }
})";

// UpdateRoles hands back whichever of the two shapes arrives, so a caller can receive an object
// holding just a message.
const std::string kUpdateRoles = R"(
mutation UpdateTeamRoles($input: UpdateTeamRolesInput!) {
    updateTeamRoles(input: $input) {
        ... on Team {
            id
            name
            roles
        }
        ... on GenericMessage {
            message
        }
    }
})";

// The member-and-input mutations that answer with a GenericMessage only.
std::string genericMessageMutation(const char* member, const char* inputType) {
  // The text is a fmt pattern: {0} and {1} are filled in, and each doubled brace comes out as one.
  // With "addUserToTeam" and "AddUserToTeamInput" the first line becomes: mutation
  // addUserToTeam($input: AddUserToTeamInput!) {. A single brace added to the pattern would be
  // taken as a placeholder.
  return fmt::format(R"(
mutation {0}($input: {1}!) {{
    {0}(input: $input) {{
        ... on GenericMessage {{
            message
            success
        }}
    }}
}})",
                     member, inputType);
}

// These strings are built by a function call during static initialization. A static initializer in
// another source file must not call the operations that use them, since the order between files is
// not fixed.
const std::string kAddUser = genericMessageMutation("addUserToTeam", "AddUserToTeamInput");
const std::string kRemoveUser = genericMessageMutation("removeUserFromTeam", "RemoveUserFromTeamInput");
// The first argument is also the root member of the answer, so it must match the name that
// AddResource passes to runStatusMutation.
const std::string kAddResource = genericMessageMutation("addResourceToTeam", "AddResourceToTeamInput");
const std::string kRemoveResource = genericMessageMutation("removeResourceFromTeam", "RemoveResourceFromTeamInput");

// The selected names are the keys that Record<ClusterPermissionGroup> and Record<ClusterRoles>
// decode. A field added to those structs has to be selected here as well.
const std::string kClusterPermissionGroups = R"(
query clusterPermissionGroups($clientId: String, $clusterName: String) {
    clusterPermissionGroups(clientId: $clientId, clusterName: $clusterName) {
        name
        description
        kind
        editable
        roles {
            permissionRoles
            applicationRoles
        }
    }
})";

// The field has no selection set because its elements are plain strings, decoded straight into a
// vector of strings.
const std::string kTeamClusterPermissionGroups = R"(
query teamClusterPermissionGroups($teamId: String!, $clientId: String, $clusterName: String) {
    teamClusterPermissionGroups(teamId: $teamId, clientId: $clientId, clusterName: $clusterName)
})";

// Both lists select the same three members because both decode into vectors of Role.
const std::string kAssignableClusterPermissions = R"(
query assignableClusterPermissions($clientId: String, $clusterName: String) {
    assignableClusterPermissions(clientId: $clientId, clusterName: $clusterName) {
        permissionRoles {
            name
            description
            clientRole
        }
        applicationRoles {
            name
            description
            clientRole
        }
    }
})";

// Unlike genericMessageMutation, the four members are selected directly, without type fragments,
// since these mutations answer with one fixed shape. They match the keys of
// Record<PermissionGroupResult>.
std::string permissionGroupMutation(const char* member, const char* inputType) {
  return fmt::format(R"(
mutation {0}($input: {1}!) {{
    {0}(input: $input) {{
        success
        message
        applied
        rejected
    }}
}})",
                     member, inputType);
}

const std::string kCreatePermissionGroup =
    permissionGroupMutation("createClusterPermissionGroup", "CreateClusterPermissionGroupInput");
const std::string kUpdatePermissionGroup =
    permissionGroupMutation("updateClusterPermissionGroup", "UpdateClusterPermissionGroupInput");
const std::string kDeletePermissionGroup =
    permissionGroupMutation("deleteClusterPermissionGroup", "DeleteClusterPermissionGroupInput");
// Grant and revoke share one input type, which is why teamGroups can build the input of either.
const std::string kGrantPermissionGroups =
    permissionGroupMutation("grantTeamClusterPermissionGroups", "TeamClusterPermissionGroupsInput");
const std::string kRevokePermissionGroups =
    permissionGroupMutation("revokeTeamClusterPermissionGroups", "TeamClusterPermissionGroupsInput");

// One of the two names is enough, and both together are accepted. Callers run this first, so an
// empty reference fails without a request.
Status validate(const ClusterRef& ref) {
  if (ref.ClientID.empty() && ref.ClusterName.empty()) return Fail("a cluster client id or cluster name is required");
  return {};
}

// The reference's members of a query's variables or a mutation's input.
void addRefVars(const ClusterRef& ref, json::Value& out) {
  // An empty name is left out rather than sent as "". A reference with ClientID "" and ClusterName
  // "west" adds just "clusterName": "west", leaving the optional clientId variable unset.
  if (!ref.ClientID.empty()) out["clientId"] = ref.ClientID;
  if (!ref.ClusterName.empty()) out["clusterName"] = ref.ClusterName;
}

// Starting from an explicit array makes an empty vector come out as [] and not as null.
// CreateTeamWithAddOns relies on this to tell "no add-ons" from "server defaults".
json::Value stringList(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// Re-reads the root member `name` of `data` as a typed record.
template <class T>
Status decodeField(const json::Value& data, const char* name, T& out) {
  // A missing member and a null one are both errors, so a null list is never passed off as an
  // empty one.
  const json::Value* m = client::Member(data, name);
  if (!m || m->is_null()) return Fail(client::UnexpectedAnswer(name));
  // The value goes back to JSON text because DecodeInto reads text; it fills the record by way of
  // the Record specializations in the header.
  auto text = json::TryMarshal(*m);
  if (!text) return Fail(text.error());
  if (auto s = json::DecodeInto(*text, out); !s) {
    return WrapFail(fmt::format("decoding {} response", name), s.error());
  }
  return {};
}

// The input of a permission group's create or update.
json::Value groupDefinition(const ClusterRef& ref, const std::string& name, const std::vector<std::string>& permissions,
                            const std::optional<std::string>& description) {
  // Name and permissions are always sent, an empty permission list as []. An absent description is
  // omitted, while an empty one is sent as "", so the service can tell the two apart.
  json::Value input = {{"name", name}, {"permissions", stringList(permissions)}};
  addRefVars(ref, input);
  if (description) input["description"] = *description;
  return input;
}

// The input of a grant or revoke of a team's permission groups.
json::Value teamGroups(const std::string& teamId, const std::vector<std::string>& groups, const ClusterRef& ref) {
  // Cluster members sit beside teamId and groups in the same flat object, for example teamId "t1",
  // groups ["viewers"], clusterName "west".
  json::Value input = {{"teamId", teamId}, {"groups", stringList(groups)}};
  addRefVars(ref, input);
  return input;
}

}  // namespace

// The message is copied out first, in a statement of its own, because e is then moved into the
// error. Reading it inside the call below could see a moved-from string, as the order of argument
// evaluation is unspecified.
Error ToError(PermissionGroupError e) {
  std::string text = e.Result.Message;
  return Error::Typed(std::move(text), std::move(e));
}

SDK NewSDK(config::Settings settings, auth::PersonaPtr persona) { return SDK(std::move(settings), std::move(persona)); }

SDK::SDK(config::Settings settings, auth::PersonaPtr persona, Executor exec)
    : settings_(std::move(settings)), persona_(std::move(persona)), exec_(std::move(exec)) {}

// An empty std::function tests false, which selects the built-in client. That client is held by a
// shared_ptr because std::function needs a copyable callable; the returned executor keeps it alive
// and does not refer back to this SDK.
Executor SDK::gqlClient() const {
  if (exec_) return exec_;
  auto c = std::make_shared<client::GraphQLClient>(client::NewGraphQLClient(settings_, persona_, kTeamsPath));
  return [c](const Context& ctx, const std::string& query, const json::Value& variables) {
    return c->Execute(ctx, query, variables);
  };
}

// Builds a client just to ask for its secrets, even when an executor is set, so the list always
// comes from this object's settings and persona. It is called on the failure paths, before a
// service message goes into an error.
std::vector<std::string> SDK::secrets() const {
  return client::NewGraphQLClient(settings_, persona_, kTeamsPath).Secrets();
}

// The nodes are pointers into data. Casting away const is valid because data is a non-const local,
// and it is discarded on return, so the emptied nodes are not read again.
Expected<std::vector<json::Value>> SDK::ListTeams(const Context& ctx) {
  auto data = gqlClient()(ctx, kListTeams, json::Value{{"first", 1000}});
  if (!data) return WrapFail("listing teams", data.error());
  std::vector<json::Value> out;
  // The answer is ours: its nodes are moved out, not copied.
  for (const json::Value* node : client::ConnectionNodes(*data, "teams"))
    out.push_back(std::move(const_cast<json::Value&>(*node)));
  return out;
}

// The request runs here, so its failure is returned at once and not during the walk.
Expected<json::Elements<json::Value>> SDK::EachTeam(const Context& ctx) {
  if (exec_) {
    // (an executor gives the data decoded: its teams are handed on from it)
    auto teams = ListTeams(ctx);
    // ListTeams has already added the "listing teams" context, so its error is passed on without a
    // second wrap.
    if (!teams) return Fail(teams.error());
    return json::Elements<json::Value>::Of(std::move(*teams));
  }
  auto c = client::NewGraphQLClient(settings_, persona_, kTeamsPath);
  auto data = c.ExecuteData(ctx, kListTeams, json::Value{{"first", 1000}});
  if (!data) return WrapFail("listing teams", data.error());
  // The answer is moved into the walk, which therefore does not depend on this function's locals.
  return client::EachConnectionNode(std::move(*data), "teams", "listing teams");
}

// A failed request is an error, but an answer without a team object gives an empty optional.
// Callers must test both layers before using the record.
Expected<std::optional<json::Value>> SDK::GetTeam(const Context& ctx, const std::string& teamId) {
  auto data = gqlClient()(ctx, kGetTeam, json::Value{{"teamId", teamId}});
  if (!data) return WrapFail(fmt::format("getting team {}", teamId), data.error());
  // The answer is ours: the team is moved out, not copied.
  if (const json::Value* t = client::ObjectMember(*data, "team"))
    return std::optional<json::Value>(std::move(const_cast<json::Value&>(*t)));
  return std::optional<json::Value>();
}

// In both branches a failed request is reported by this call, while a missing team shows up as
// notFound when the elements are walked. A caller that never walks them does not learn that the
// team is absent.
Expected<json::Elements<json::Value>> SDK::EachTeamMember(const Context& ctx, const std::string& teamId,
                                                          Error notFound) {
  using Each = json::FunctionRef<Status(json::Value&)>;
  if (exec_) {
    // (an executor gives the data decoded: the members are handed on from it)
    auto found = GetTeam(ctx, teamId);
    if (!found) return Fail(found.error());
    // The lambda owns the team and is mutable because each callback receives a non-const reference
    // to a member. Changes made by a callback stay in the stored team.
    return json::Elements<json::Value>([team = std::move(*found), notFound](Each each) mutable -> Status {
      if (!team) return Fail(notFound);
      // A team whose userAssociations is missing or not an array counts as having no members, not
      // as an error. The first failing callback ends the walk, and its status becomes the result.
      if (auto it = team->find("userAssociations"); it != team->end() && it->is_array())
        for (auto& m : *it)
          if (auto s = each(m); !s) return s;
      return {};
    });
  }
  auto c = client::NewGraphQLClient(settings_, persona_, kTeamsPath);
  auto data = c.ExecuteData(ctx, kGetTeam, json::Value{{"teamId", teamId}});
  if (!data) return WrapFail(fmt::format("getting team {}", teamId), data.error());
  // The answer text, team id and notFound are captured by value because the walk can run after
  // this function has returned, when references to its parameters may dangle.
  return json::Elements<json::Value>([data = std::move(*data), teamId, notFound](Each each) -> Status {
    // The array_view-like path holds string views of literals and has two steps: the team, then
    // its members. A result below 2 is taken to mean that the team step found no object.
    const std::string_view path[] = {"team", "userAssociations"};
    auto read = json::EachElementAt(data, path, each);
    if (!read)
      return WrapFail(fmt::format("getting team {}", teamId), Error::Wrap("parsing GraphQL data", read.error()));
    if (*read < 2) return Fail(notFound);  // no team object
    return {};
  });
}

// Searches just what ListTeams returned, in answer order, so a team beyond its limit of 1000 comes
// back as none. With "ML-Infra" and "ml-infra" both present, the earlier one wins for either
// spelling.
Expected<std::optional<json::Value>> SDK::GetTeamByName(const Context& ctx, const std::string& name) {
  auto teams = ListTeams(ctx);
  if (!teams) return Fail(teams.error());
  for (auto& t : *teams) {
    auto n = client::TextMember(t, "name");
    // A record without a text name is skipped. The match is moved out, since the rest of the list
    // is dropped here.
    if (n && gostr::EqualFold(*n, name)) return std::optional<json::Value>(std::move(t));
  }
  return std::optional<json::Value>();
}

Expected<json::Value> SDK::CreateTeam(const Context& ctx, const std::string& name,
                                      const std::optional<std::string>& description, bool sudoEnabled) {
  // Passing nullopt leaves enabledAddOns out of the input altogether, which is different from
  // passing an empty list.
  return CreateTeamWithAddOns(ctx, name, description, sudoEnabled, std::nullopt);
}

Expected<json::Value> SDK::CreateTeamWithAddOns(const Context& ctx, const std::string& name,
                                                const std::optional<std::string>& description, bool sudoEnabled,
                                                const std::optional<std::vector<AddOn>>& addOns) {
  json::Value input = {{"name", name}, {"sudoEnabled", sudoEnabled}};
  if (description) input["description"] = *description;
  // Three cases reach the service differently: no list omits the key, an empty list sends [], and
  // a list with "KUEUE" sends ["KUEUE"].
  if (addOns) input["enabledAddOns"] = stringList(*addOns);
  auto data = gqlClient()(ctx, kCreateTeam, json::Value{{"input", std::move(input)}});
  if (!data) return WrapFail("creating team", data.error());
  const json::Value* res = client::ObjectMember(*data, "createTeam");
  if (!res) return Fail(client::UnexpectedAnswer("createTeam"));
  // A message counts as a refusal only when there is no id, because an id marks the object as a
  // created team.
  if (auto msg = client::TextMember(*res, "message"); msg && !client::Member(*res, "id")) {
    return Fail(corvaneerr::QuotingAnswer(ctx, secrets(), "failed to create team: ", std::move(*msg)));
  }
  return *res;
}

Expected<json::Value> SDK::SetAddOns(const Context& ctx, const std::string& teamId, const std::vector<AddOn>& addOns) {
  json::Value input = {{"teamId", teamId}, {"enabledAddOns", stringList(addOns)}};
  auto data = gqlClient()(ctx, kSetAddOns, json::Value{{"input", std::move(input)}});
  if (!data) return WrapFail("setting team add-ons", data.error());
  const json::Value* res = client::ObjectMember(*data, "setTeamAddOns");
  if (!res) return Fail(client::UnexpectedAnswer("setTeamAddOns"));
  // The id alone decides success. A GenericMessage has none here, so it becomes an error whatever
  // its success member says, and a missing message leaves just the prefix text.
  if (client::Member(*res, "id")) return *res;
  return Fail(corvaneerr::QuotingAnswer(
      ctx, secrets(), "failed to set team add-ons: ", client::TextMember(*res, "message").value_or("")));
}

Expected<json::Value> SDK::UpdateRoles(const Context& ctx, const std::string& teamId,
                                       const std::optional<std::vector<std::string>>& roles) {
  // An absent list is sent as an explicit null and an empty one as [], so the roles key is present
  // in both cases. The conditional needs json::Value(nullptr) so that both arms have the same
  // type.
  json::Value input = {{"teamId", teamId}, {"roles", roles ? stringList(*roles) : json::Value(nullptr)}};
  auto data = gqlClient()(ctx, kUpdateRoles, json::Value{{"input", std::move(input)}});
  if (!data) return WrapFail("updating team roles", data.error());
  const json::Value* res = client::ObjectMember(*data, "updateTeamRoles");
  if (!res) return Fail(client::UnexpectedAnswer("updateTeamRoles"));
  return *res;
}

// The mutations answered by a GenericMessage succeed only on its success flag.
Status SDK::runStatusMutation(const Context& ctx, const char* name, const std::string& document,
                              const json::Value& variables, const std::string& wrap, const char* failure) {
  // The name must be the root field that the document selects, since it is used to find the
  // answer. wrap is the context for a failed request; failure is the prefix for a refusal by the
  // service.
  auto data = gqlClient()(ctx, document, variables);
  if (!data) return WrapFail(wrap, data.error());
  const json::Value* res = client::ObjectMember(*data, name);
  const json::Value* success = res ? client::Member(*res, "success") : nullptr;
  // A missing object, a missing flag and a flag that is not a boolean all count as an unexpected
  // answer. This check also guarantees that res is non-null for the message lookup below.
  if (!success || !success->is_boolean()) return Fail(client::UnexpectedAnswer(name));
  if (success->get<bool>()) return {};
  return Fail(corvaneerr::QuotingAnswer(ctx, secrets(), fmt::format("{}: ", failure),
                                        client::TextMember(*res, "message").value_or("")));
}

Status SDK::DeleteTeam(const Context& ctx, const std::string& teamId) {
  // The variables hold teamId at the top level, as kDeleteTeam declares it, without the "input"
  // wrapper the other mutations use.
  return runStatusMutation(ctx, "deleteTeam", kDeleteTeam, json::Value{{"teamId", teamId}},
                           fmt::format("deleting team {}", teamId), "failed to delete team");
}

Status SDK::AddUser(const Context& ctx, const std::string& teamId, const std::string& userId) {
  // The nested braces form an object inside an object: for team "t1" and user "u7" the variables
  // are {"input": {"teamId": "t1", "userId": "u7"}}.
  json::Value vars = {{"input", {{"teamId", teamId}, {"userId", userId}}}};
  return runStatusMutation(ctx, "addUserToTeam", kAddUser, vars, "adding user to team", "failed to add user to team");
}

Status SDK::RemoveUser(const Context& ctx, const std::string& teamId, const std::string& userId) {
  json::Value vars = {{"input", {{"teamId", teamId}, {"userId", userId}}}};
  return runStatusMutation(ctx, "removeUserFromTeam", kRemoveUser, vars, "removing user from team",
                           "failed to remove user from team");
}

Status SDK::AddResource(const Context& ctx, const std::string& teamId, const std::string& resourceId) {
  json::Value vars = {{"input", {{"teamId", teamId}, {"resourceId", resourceId}}}};
  return runStatusMutation(ctx, "addResourceToTeam", kAddResource, vars, "adding resource to team",
                           "failed to add resource to team");
}

Status SDK::RemoveResource(const Context& ctx, const std::string& teamId, const std::string& resourceId) {
  // The keys must match the input type named in kRemoveResource; the resource is identified by
  // resourceId, not by the id of its association with the team.
  json::Value vars = {{"input", {{"teamId", teamId}, {"resourceId", resourceId}}}};
  return runStatusMutation(ctx, "removeResourceFromTeam", kRemoveResource, vars, "removing resource from team",
                           "failed to remove resource from team");
}

// ---- permission groups -------------------------------------------------------

Expected<std::vector<ClusterPermissionGroup>> SDK::ClusterPermissionGroups(const Context& ctx, const ClusterRef& ref) {
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  json::Value vars = json::Value::object();
  addRefVars(ref, vars);
  auto data = gqlClient()(ctx, kClusterPermissionGroups, vars);
  if (!data) return WrapFail("listing cluster permission groups", data.error());
  std::vector<ClusterPermissionGroup> out;
  // decodeField looks up the root member by this name, so it must stay equal to the field queried
  // in the document. An empty array decodes to an empty vector, which is a successful result.
  if (auto s = decodeField(*data, "clusterPermissionGroups", out); !s) return Fail(s.error());
  return out;
}

Expected<std::vector<std::string>> SDK::TeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                    const ClusterRef& ref) {
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  // The team id is required by the query, while the cluster members are added only when set.
  json::Value vars = {{"teamId", teamId}};
  addRefVars(ref, vars);
  auto data = gqlClient()(ctx, kTeamClusterPermissionGroups, vars);
  if (!data) return WrapFail(fmt::format("listing team {} cluster permission groups", teamId), data.error());
  std::vector<std::string> out;
  if (auto s = decodeField(*data, "teamClusterPermissionGroups", out); !s) return Fail(s.error());
  return out;
}

Expected<AssignableClusterRoles> SDK::AssignableClusterPermissions(const Context& ctx, const ClusterRef& ref) {
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  json::Value vars = json::Value::object();
  addRefVars(ref, vars);
  auto data = gqlClient()(ctx, kAssignableClusterPermissions, vars);
  if (!data) return WrapFail("listing assignable cluster permissions", data.error());
  // Permission roles and application roles stay in separate lists, and the answer must be an
  // object holding them, not null.
  AssignableClusterRoles out;
  if (auto s = decodeField(*data, "assignableClusterPermissions", out); !s) return Fail(s.error());
  return out;
}

Expected<PermissionGroupResult> SDK::runPermissionGroupMutation(const Context& ctx, const char* name,
                                                                const std::string& document, json::Value input) {
  // The caller passes the bare input and this adds the "input" wrapper. A failed request is
  // wrapped with the mutation's own name, so that name appears in the error text.
  auto data = gqlClient()(ctx, document, json::Value{{"input", std::move(input)}});
  if (!data) return WrapFail(name, data.error());
  PermissionGroupResult result;
  if (auto s = decodeField(*data, name, result); !s) return Fail(s.error());
  // Success alone decides the outcome. A successful result can still carry names in Rejected, so
  // callers who need every name applied should check that list.
  if (result.Success) return result;
  // The message is checked against the secrets before ToError copies it into the error text. If
  // the check fails, its error is returned and the caller gets no PermissionGroupError.
  if (auto marked = corvaneerr::Quotable(ctx, secrets(), result.Message); !marked) return Fail(marked.error());
  return Fail(ToError(PermissionGroupError{result}));
}

Expected<PermissionGroupResult> SDK::CreateClusterPermissionGroup(const Context& ctx, const ClusterRef& ref,
                                                                  const std::string& name,
                                                                  const std::vector<std::string>& permissions,
                                                                  const std::optional<std::string>& description) {
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  return runPermissionGroupMutation(ctx, "createClusterPermissionGroup", kCreatePermissionGroup,
                                    groupDefinition(ref, name, permissions, description));
}

Expected<PermissionGroupResult> SDK::UpdateClusterPermissionGroup(const Context& ctx, const ClusterRef& ref,
                                                                  const std::string& name,
                                                                  const std::vector<std::string>& permissions,
                                                                  const std::optional<std::string>& description) {
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  return runPermissionGroupMutation(ctx, "updateClusterPermissionGroup", kUpdatePermissionGroup,
                                    groupDefinition(ref, name, permissions, description));
}

Expected<PermissionGroupResult> SDK::DeleteClusterPermissionGroup(const Context& ctx, const ClusterRef& ref,
                                                                  const std::string& name) {
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  // Deleting needs only the group's name and cluster, so the input is built here; groupDefinition
  // would also send a permissions list.
  json::Value input = {{"name", name}};
  addRefVars(ref, input);
  return runPermissionGroupMutation(ctx, "deleteClusterPermissionGroup", kDeletePermissionGroup, std::move(input));
}

Expected<PermissionGroupResult> SDK::GrantTeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                      const std::vector<std::string>& groups,
                                                                      const ClusterRef& ref) {
  // Only the cluster reference is checked locally. An empty group list is still sent, as [], and
  // the service decides what to answer.
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  return runPermissionGroupMutation(ctx, "grantTeamClusterPermissionGroups", kGrantPermissionGroups,
                                    teamGroups(teamId, groups, ref));
}

Expected<PermissionGroupResult> SDK::RevokeTeamClusterPermissionGroups(const Context& ctx, const std::string& teamId,
                                                                       const std::vector<std::string>& groups,
                                                                       const ClusterRef& ref) {
  if (auto ok = validate(ref); !ok) return Fail(ok.error());
  return runPermissionGroupMutation(ctx, "revokeTeamClusterPermissionGroups", kRevokePermissionGroups,
                                    teamGroups(teamId, groups, ref));
}

}  // namespace zrk::team
