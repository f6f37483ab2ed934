/*
 * Tests the SDK's team calls against a fake server: the documents and variables sent, how each
 * operation reads good and odd answers, and how errors are worded. Most tests walk a table,
 * scripting an answer for a case right before the single call that uses it. Operations differ in
 * how strict they are: the lookups read odd shapes as "nothing found", some mutations look for a
 * team object, and others go by a success flag. The last tests cover HTTP failures, which gain a
 * prefix per operation, and an executor that takes the place of the network.
 */
#include "sdk/team/team.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/team/tests/support.hpp"

namespace zrk::team {
namespace {

using json::Value;
using servicetest::Squeeze;

// Shared by the scripted answers and by the filter over recorded requests; if the two differed,
// the request counts below would not add up.
constexpr const char* kPath = "/teams/graphql";

class TeamTest : public servicetest::ServiceTest {
 protected:
  // Gives a new SDK without an executor, so its requests reach the fake server. The executor test
  // constructs its SDK directly instead.
  SDK Service() { return NewSDK(settings, persona); }
};

// ---- requests ---------------------------------------------------------------

struct RequestCase {
  const char* name;
  // Returns nothing, so each lambda discards the call's result with a cast to void; only the
  // request matters for these cases.
  std::function<void(SDK&, const Context&)> call;
  // A null pointer skips the document check. It is used where an earlier case of the same
  // operation already pins the text and only the variables differ.
  const char* document;  // squeezed
  Value variables;
};

TEST_F(TeamTest, SendsEachOperationsDocumentAndVariables) {
  const std::string genericMessage = "{ ... on GenericMessage { message success } } }";
  // Absent values are not treated alike. CreateTeam leaves out a description of nullopt but sends
  // an empty one as "", whereas UpdateRoles sends an absent list as an explicit null. Empty add-on
  // lists go out as [], so they stay distinct from no list. Roles are passed on untouched: "a",
  // "", "a" keeps its blank and its duplicate. ListTeams asks for a fixed first 1000.
  const RequestCase cases[] = {
      {"ListTeams",
       [](SDK& s, const Context& c) { (void)s.ListTeams(c); },
       "query getTeams($first: Int!) { teams(first: $first) { edges { node { id name description createdBy "
       "sudoEnabled enabledAddOns } } } }",
       {{"first", 1000}}},
      {"GetTeam",
       [](SDK& s, const Context& c) { (void)s.GetTeam(c, "t-1"); },
       "query getTeam($teamId: String!) { team(teamId: $teamId) { id name description createdAt createdBy "
       "organization sudoEnabled enabledAddOns userAssociations { id userId username email } "
       "resourceAssociations { id resourceId } } }",
       {{"teamId", "t-1"}}},
      {"CreateTeam",
       [](SDK& s, const Context& c) { (void)s.CreateTeam(c, "ml", std::nullopt, false); },
       "mutation createTeam($input: CreateTeamInput!) { createTeam(input: $input) { ... on Team { id name "
       "description createdAt createdBy organization sudoEnabled enabledAddOns } ... on GenericMessage { message "
       "} } }",
       {{"input", {{"name", "ml"}, {"sudoEnabled", false}}}}},
      {"CreateTeam with empty description",
       [](SDK& s, const Context& c) { (void)s.CreateTeam(c, "ml", "", true); },
       nullptr,
       {{"input", {{"name", "ml"}, {"sudoEnabled", true}, {"description", ""}}}}},
      {"CreateTeamWithAddOns empty list",
       [](SDK& s, const Context& c) { (void)s.CreateTeamWithAddOns(c, "ml", "d", false, std::vector<AddOn>{}); },
       nullptr,
       {{"input", {{"name", "ml"}, {"sudoEnabled", false}, {"description", "d"}, {"enabledAddOns", Value::array()}}}}},
      {"CreateTeamWithAddOns values",
       [](SDK& s, const Context& c) {
         (void)s.CreateTeamWithAddOns(c, "ml", std::nullopt, false, std::vector<AddOn>{AddOnKueue, AddOnMultiKueue});
       },
       nullptr,
       {{"input", {{"name", "ml"}, {"sudoEnabled", false}, {"enabledAddOns", {"KUEUE", "MULTIKUEUE"}}}}}},
      {"SetAddOns empty",
       [](SDK& s, const Context& c) { (void)s.SetAddOns(c, "t-1", {}); },
       "mutation setTeamAddOns($input: SetTeamAddOnsInput!) { setTeamAddOns(input: $input) { ... on Team { id name "
       "enabledAddOns } ... on GenericMessage { message success } } }",
       {{"input", {{"teamId", "t-1"}, {"enabledAddOns", Value::array()}}}}},
      {"DeleteTeam",
       [](SDK& s, const Context& c) { (void)s.DeleteTeam(c, "t-1"); },
       "mutation deleteTeam($teamId: String!) { deleteTeam(teamId: $teamId) { ... on GenericMessage { message "
       "success } } }",
       {{"teamId", "t-1"}}},
      {"UpdateRoles",
       [](SDK& s, const Context& c) {
         (void)s.UpdateRoles(c, "t-1", std::vector<std::string>{"a", "", "a"});
       },
       "mutation UpdateTeamRoles($input: UpdateTeamRolesInput!) { updateTeamRoles(input: $input) { ... on Team { id "
       "name roles } ... on GenericMessage { message } } }",
       {{"input", {{"teamId", "t-1"}, {"roles", {"a", "", "a"}}}}}},
      {"UpdateRoles absent list",
       [](SDK& s, const Context& c) { (void)s.UpdateRoles(c, "t-1", std::nullopt); },
       nullptr,
       {{"input", {{"teamId", "t-1"}, {"roles", nullptr}}}}},
      {"AddUser",
       [](SDK& s, const Context& c) { (void)s.AddUser(c, "t-1", "u-1"); },
       "mutation addUserToTeam($input: AddUserToTeamInput!) { addUserToTeam(input: $input) { ... on GenericMessage "
       "{ message success } } }",
       {{"input", {{"teamId", "t-1"}, {"userId", "u-1"}}}}},
      {"RemoveUser",
       [](SDK& s, const Context& c) { (void)s.RemoveUser(c, "t-1", "u-1"); },
       "mutation removeUserFromTeam($input: RemoveUserFromTeamInput!) { removeUserFromTeam(input: $input) { ... on "
       "GenericMessage { message success } } }",
       {{"input", {{"teamId", "t-1"}, {"userId", "u-1"}}}}},
      {"AddResource",
       [](SDK& s, const Context& c) { (void)s.AddResource(c, "t-1", "cid"); },
       "mutation addResourceToTeam($input: AddResourceToTeamInput!) { addResourceToTeam(input: $input) { ... on "
       "GenericMessage { message success } } }",
       {{"input", {{"teamId", "t-1"}, {"resourceId", "cid"}}}}},
      {"RemoveResource",
       [](SDK& s, const Context& c) { (void)s.RemoveResource(c, "t-1", "cid"); },
       "mutation removeResourceFromTeam($input: RemoveResourceFromTeamInput!) { removeResourceFromTeam(input: "
       "$input) { ... on GenericMessage { message success } } }",
       {{"input", {{"teamId", "t-1"}, {"resourceId", "cid"}}}}},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some operations read this empty object as an error and others as an empty result. Either is
    // fine here, since a request has been sent by then.
    AnswerData(kPath, Value::object());
    // The server keeps the requests of earlier cases, so one new request is measured against this
    // count. It also catches an operation that sends two requests or none.
    const size_t before = Documents(kPath).size();
    c.call(s, ctx);
    auto docs = Documents(kPath);
    // Guards the back() calls below, which would otherwise look at an older request or at an empty
    // list.
    ASSERT_EQ(docs.size(), before + 1);
    if (c.document) {
      EXPECT_EQ(docs.back().query, c.document);
    }
    // Compares the whole object, so an extra null key fails too. The dump prints what was really
    // sent.
    EXPECT_EQ(docs.back().variables, c.variables) << docs.back().variables.dump();
  }
}

// ---- answers ------------------------------------------------------------------

TEST_F(TeamTest, ListTeamsKeepsNodeObjectsOnly) {
  struct Case {
    const char* name;
    Value data;
    std::vector<std::string> ids;
  };
  // Nested braces decide the JSON type: a braced list of key and value pairs becomes an object,
  // which is how "edges not a list" gets its object. In "mixed edges" five entries go in: the one
  // whose node is text, the bare 3 and the one with only a cursor are skipped, leaving a and b in
  // their order.
  const Case cases[] = {
      {"no teams member", Value::object(), {}},
      {"teams not an object", {{"teams", Value::array()}}, {}},
      {"edges not a list", {{"teams", {{"edges", {{"node", {{"id", "a"}}}}}}}}, {}},
      {"mixed edges",
       {{"teams",
         {{"edges", {{{"node", {{"id", "a"}}}}, {{"node", "x"}}, 3, {{"cursor", "c"}}, {{"node", {{"id", "b"}}}}}}}}},
       {"a", "b"}},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerData(kPath, c.data);
    auto teams = s.ListTeams(ctx);
    // Every shape in the table is a success. An answer without usable teams means an empty list to
    // the caller, not an error.
    ASSERT_TRUE(teams) << teams.error().Text();
    std::vector<std::string> ids;
    for (const auto& t : *teams) ids.push_back(t.at("id").get<std::string>());
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(TeamTest, GetTeamReturnsTheObjectOrNone) {
  SDK s = Service();
  AnswerData(kPath, {{"team", {{"id", "t-1"}, {"userAssociations", Value::array()}}}});
  auto found = s.GetTeam(ctx, "t-1");
  // There are two layers to test: the outer one says whether the call worked, the inner one
  // whether a team was found. Both must hold before the double dereference below.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((**found)["id"], "t-1");

  // Null, absent and a bare string all count as "no such team". The string equals the id used
  // above, yet it is no object and so is not returned. The call still succeeds, so callers must
  // check the inner value as well.
  for (Value data : {Value{{"team", nullptr}}, Value::object(), Value{{"team", "t-1"}}}) {
    SCOPED_TRACE(data.dump());
    AnswerData(kPath, data);
    auto none = s.GetTeam(ctx, "nope");
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_FALSE(none->has_value());
  }
}

TEST_F(TeamTest, GetTeamByNameFoldsCaseAndTakesTheFirst) {
  // The first node's name is a number. It must be passed over without an error, and without being
  // turned into text that a search for "7" could match.
  const Value data = {{"teams",
                       {{"edges",
                         {{{"node", {{"id", "no-name"}, {"name", 7}}}},
                          {{"node", {{"id", "upper"}, {"name", "ML"}}}},
                          {{"node", {{"id", "lower"}, {"name", "ml"}}}},
                          {{"node", {{"id", "umlaut"}, {"name", "Ärger"}}}}}}}}};
  struct Case {
    // Doubles as the name searched for and the label of the trace.
    const char* name;
    // No value means that the search has to succeed and find nothing.
    std::optional<std::string> id;
  };
  // "ml" yields "upper" although a later team is spelled exactly so: the first match in the
  // service's order wins, and an exact spelling gets no preference. "äRGER" shows that folding
  // reaches beyond ASCII, and "m" that a prefix is not enough.
  const Case cases[] = {
      {"ml", "upper"}, {"Ml", "upper"}, {"äRGER", "umlaut"}, {"m", std::nullopt}, {"7", std::nullopt}};
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerData(kPath, data);
    auto t = s.GetTeamByName(ctx, c.name);
    ASSERT_TRUE(t) << t.error().Text();
    if (!c.id) {
      EXPECT_FALSE(t->has_value());
      continue;
    }
    ASSERT_TRUE(t->has_value());
    EXPECT_EQ((**t)["id"], *c.id);
  }
}

TEST_F(TeamTest, CreateTeamAnswers) {
  struct Case {
    const char* name;
    Value data;
    std::string err;  // empty: success
  };
  // A message next to an id does no harm, but a message without one becomes the failure text. The
  // document for this mutation does not request a success flag, so none appears here. For the long
  // message the expected count is 1048576 minus kExcerptBytes, computed from the constant so that
  // the test follows a change of the limit.
  const Case cases[] = {
      {"team", {{"createTeam", {{"id", "t-9"}, {"name", "ml"}}}}, ""},
      {"team with a message", {{"createTeam", {{"id", "t-9"}, {"message", "created"}}}}, ""},
      {"message only", {{"createTeam", {{"message", "team name taken"}}}}, "failed to create team: team name taken"},
      // A server's long message is cut where every error line cuts it.
      {"a message of 1 MiB",
       {{"createTeam", {{"message", std::string(1 << 20, 'm')}}}},
       "failed to create team: " + std::string(corvaneerr::kExcerptBytes, 'm') + "… (" +
           std::to_string((1 << 20) - corvaneerr::kExcerptBytes) + " more bytes left out)"},
      {"member missing", Value::object(), "unexpected createTeam response"},
      {"member not an object", {{"createTeam", "t-9"}}, "unexpected createTeam response"},
      {"member null", {{"createTeam", nullptr}}, "unexpected createTeam response"},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerData(kPath, c.data);
    auto t = s.CreateTeam(ctx, "ml", std::nullopt, false);
    if (c.err.empty()) {
      ASSERT_TRUE(t) << t.error().Text();
      // The member comes back whole and unchanged, including the message of the second case. Only
      // the success cases get here, and both contain createTeam.
      EXPECT_EQ(*t, c.data["createTeam"]);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text(), c.err);
    }
  }
}

TEST_F(TeamTest, SetAddOnsNeedsTheTeamsId) {
  struct Case {
    const char* name;
    Value data;
    std::string err;
  };
  // The id decides, not the flag: "success without id" has success set to true and still fails
  // with its message. A message that is not text is dropped, which leaves the prefix with nothing
  // after the colon. A list in place of the object is an unexpected answer, not a refusal.
  const Case cases[] = {
      {"team", {{"setTeamAddOns", {{"id", "t-1"}, {"enabledAddOns", {"KUEUE"}}}}}, ""},
      {"success without id",
       {{"setTeamAddOns", {{"message", "done"}, {"success", true}}}},
       "failed to set team add-ons: done"},
      {"message not text", {{"setTeamAddOns", {{"message", 3}, {"success", false}}}}, "failed to set team add-ons: "},
      {"a message of 1 MiB",
       {{"setTeamAddOns", {{"message", std::string(1 << 20, 'm')}, {"success", false}}}},
       "failed to set team add-ons: " + std::string(corvaneerr::kExcerptBytes, 'm') + "… (" +
           std::to_string((1 << 20) - corvaneerr::kExcerptBytes) + " more bytes left out)"},
      {"member missing", Value::object(), "unexpected setTeamAddOns response"},
      {"member a list", {{"setTeamAddOns", Value::array()}}, "unexpected setTeamAddOns response"},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerData(kPath, c.data);
    auto t = s.SetAddOns(ctx, "t-1", {AddOnKueue});
    if (c.err.empty()) {
      ASSERT_TRUE(t) << t.error().Text();
      EXPECT_EQ((*t)["id"], "t-1");
    } else {
      // Stops the test before error() is read from a result that holds a value.
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text(), c.err);
    }
  }
}

TEST_F(TeamTest, UpdateRolesReturnsTheAnswerAsItCame) {
  SDK s = Service();
  // There is neither an id nor a flag in this answer. CreateTeam and SetAddOns would report such
  // an object as a failure; UpdateRoles hands it to the caller, who has to look inside.
  const Value generic = {{"message", "roles unchanged"}};
  AnswerData(kPath, {{"updateTeamRoles", generic}});
  auto r = s.UpdateRoles(ctx, "t-1", std::vector<std::string>{"a"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, generic);

  // The one demand on the answer is that the member is an object: absent and a bare true are both
  // refused.
  for (Value data : {Value::object(), Value{{"updateTeamRoles", true}}}) {
    AnswerData(kPath, data);
    auto bad = s.UpdateRoles(ctx, "t-1", std::vector<std::string>{"a"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "unexpected updateTeamRoles response");
  }
}

// The mutations that answer with a plain message succeed only on its flag.
TEST_F(TeamTest, MessageMutationsFollowTheSuccessFlag) {
  struct Op {
    const char* member;
    // Given without the colon, which the expected texts below add together with the message.
    const char* failure;
    std::function<Status(SDK&, const Context&)> call;
  };
  const Op ops[] = {
      {"deleteTeam", "failed to delete team", [](SDK& s, const Context& c) { return s.DeleteTeam(c, "t-1"); }},
      {"addUserToTeam", "failed to add user to team",
       [](SDK& s, const Context& c) { return s.AddUser(c, "t-1", "u-1"); }},
      {"removeUserFromTeam", "failed to remove user from team",
       [](SDK& s, const Context& c) { return s.RemoveUser(c, "t-1", "u-1"); }},
      {"addResourceToTeam", "failed to add resource to team",
       [](SDK& s, const Context& c) { return s.AddResource(c, "t-1", "cid"); }},
      {"removeResourceFromTeam", "failed to remove resource from team",
       [](SDK& s, const Context& c) { return s.RemoveResource(c, "t-1", "cid"); }},
  };
  struct Answer {
    const char* name;
    // A function of the member name, because the same answer has to be placed under a different
    // key for each operation.
    std::function<Value(const std::string&)> data;
    std::function<std::string(const Op&)> err;  // empty text: success
  };
  // The flag must be a real boolean. The text "true" and a missing flag both give the "unexpected"
  // error, and in the latter case the message "done" is not shown. A proper false gives the
  // operation's failure text followed by the message, or by nothing when there is none, as in
  // "failed to delete team: ".
  const Answer answers[] = {
      {"success with any message",
       [](const std::string& m) {
         return Value{{m, {{"message", "whatever happened"}, {"success", true}}}};
       },
       [](const Op&) { return std::string(); }},
      {"no success",
       [](const std::string& m) {
         return Value{{m, {{"message", "not the owner"}, {"success", false}}}};
       },
       [](const Op& op) { return std::string(op.failure) + ": not the owner"; }},
      {"no success, no message",
       [](const std::string& m) {
         return Value{{m, {{"success", false}}}};
       },
       [](const Op& op) { return std::string(op.failure) + ": "; }},
      {"flag missing",
       [](const std::string& m) {
         return Value{{m, {{"message", "done"}}}};
       },
       [](const Op& op) { return "unexpected " + std::string(op.member) + " response"; }},
      {"flag mistyped",
       [](const std::string& m) {
         return Value{{m, {{"success", "true"}}}};
       },
       [](const Op& op) { return "unexpected " + std::string(op.member) + " response"; }},
      {"member missing", [](const std::string&) { return Value::object(); },
       [](const Op& op) { return "unexpected " + std::string(op.member) + " response"; }},
  };
  SDK s = Service();
  // Runs the five operations against all six answers, 30 pairs, since each operation has its own
  // member name and failure text that could be mixed up.
  for (const auto& op : ops) {
    for (const auto& a : answers) {
      SCOPED_TRACE(std::string(op.member) + ": " + a.name);
      AnswerData(kPath, a.data(op.member));
      auto st = op.call(s, ctx);
      // An empty text stands for success, so an answer that expects an error has to produce some
      // text here.
      const std::string want = a.err(op);
      if (want.empty()) {
        EXPECT_TRUE(st) << st.error().Text();
      } else {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Text(), want);
      }
    }
  }
}

TEST_F(TeamTest, TransportErrorsAreWrappedPerOperation) {
  struct Case {
    const char* prefix;
    std::function<std::optional<Error>(SDK&, const Context&)> call;
  };
  // Generic over the different result types, including the Status of calls that return no value.
  // The return type is spelled out because the two branches return different types and could not
  // be deduced.
  auto errOf = [](const auto& r) -> std::optional<Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  // Needs at least one field set: with neither, the permission group calls would be refused before
  // sending and the scripted 500 would never be reached.
  const ClusterRef ref{"cid", ""};
  // GetTeamByName reports "listing teams", as its lookup goes through the list. Getting or
  // deleting a team and listing a team's groups name the team id, while the permission group
  // mutations use the bare mutation name as their prefix.
  const Case cases[] = {
      {"listing teams: ", [&](SDK& s, const Context& c) { return errOf(s.ListTeams(c)); }},
      {"listing teams: ", [&](SDK& s, const Context& c) { return errOf(s.GetTeamByName(c, "ml")); }},
      {"getting team t-1: ", [&](SDK& s, const Context& c) { return errOf(s.GetTeam(c, "t-1")); }},
      {"creating team: ", [&](SDK& s, const Context& c) { return errOf(s.CreateTeam(c, "ml", std::nullopt, false)); }},
      {"setting team add-ons: ", [&](SDK& s, const Context& c) { return errOf(s.SetAddOns(c, "t-1", {})); }},
      {"deleting team t-1: ", [&](SDK& s, const Context& c) { return errOf(s.DeleteTeam(c, "t-1")); }},
      {"updating team roles: ", [&](SDK& s, const Context& c) { return errOf(s.UpdateRoles(c, "t-1", std::nullopt)); }},
      {"adding user to team: ", [&](SDK& s, const Context& c) { return errOf(s.AddUser(c, "t-1", "u")); }},
      {"removing user from team: ", [&](SDK& s, const Context& c) { return errOf(s.RemoveUser(c, "t-1", "u")); }},
      {"adding resource to team: ", [&](SDK& s, const Context& c) { return errOf(s.AddResource(c, "t-1", "r")); }},
      {"removing resource from team: ",
       [&](SDK& s, const Context& c) { return errOf(s.RemoveResource(c, "t-1", "r")); }},
      {"listing cluster permission groups: ",
       [&](SDK& s, const Context& c) { return errOf(s.ClusterPermissionGroups(c, ref)); }},
      {"listing team t-1 cluster permission groups: ",
       [&](SDK& s, const Context& c) { return errOf(s.TeamClusterPermissionGroups(c, "t-1", ref)); }},
      {"listing assignable cluster permissions: ",
       [&](SDK& s, const Context& c) { return errOf(s.AssignableClusterPermissions(c, ref)); }},
      {"createClusterPermissionGroup: ",
       [&](SDK& s, const Context& c) { return errOf(s.CreateClusterPermissionGroup(c, ref, "g", {}, std::nullopt)); }},
      {"updateClusterPermissionGroup: ",
       [&](SDK& s, const Context& c) { return errOf(s.UpdateClusterPermissionGroup(c, ref, "g", {}, std::nullopt)); }},
      {"deleteClusterPermissionGroup: ",
       [&](SDK& s, const Context& c) { return errOf(s.DeleteClusterPermissionGroup(c, ref, "g")); }},
      {"grantTeamClusterPermissionGroups: ",
       [&](SDK& s, const Context& c) { return errOf(s.GrantTeamClusterPermissionGroups(c, "t-1", {}, ref)); }},
      {"revokeTeamClusterPermissionGroups: ",
       [&](SDK& s, const Context& c) { return errOf(s.RevokeTeamClusterPermissionGroups(c, "t-1", {}, ref)); }},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    Fake().On("POST", kPath, testkit::Answer{500, {}, "boom"});
    auto err = c.call(s, ctx);
    ASSERT_TRUE(err.has_value());
    // The prefix is followed by the status and the body, so GetTeam gives "getting team t-1:
    // GraphQL server error: HTTP 500: boom".
    EXPECT_EQ(err->Text(), std::string(c.prefix) + "GraphQL server error: HTTP 500: boom");
    ASSERT_TRUE(err->Cause().has_value());
  }
}

TEST_F(TeamTest, AuthenticationFailureStaysRecognisable) {
  Fake().On("POST", kPath, testkit::Answer{401, {}, "expired"});
  auto r = Service().ListTeams(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("listing teams: "));
  // The operation prefix is wrapped around the error without hiding its kind, so callers can still
  // recognise a sign-in problem and need not search the text.
  EXPECT_TRUE(corvaneerr::IsAuthenticationError(r.error()));
}

// An executor replaces the GraphQL client for every request.
TEST_F(TeamTest, ExecutorCarriesEveryRequest) {
  // Declared before the SDK because the executor writes to both vectors through references, and
  // they must outlive every call it serves.
  std::vector<std::string> queries;
  std::vector<Value> answers = {Value::array(),  // not an object: read as empty
                                {{"teams", {{"edges", {{{"node", {{"id", "x"}, {"name", "Data"}}}}}}}}}};
  // Hands out the answers in order, one per request. front() on an empty vector is undefined, so
  // this SDK may make at most as many requests as there are answers, here two. The answer is
  // copied before its slot is erased.
  Executor exec = [&](const Context&, const std::string& q, const Value&) -> Expected<Value> {
    queries.push_back(q);
    Value a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  SDK s(settings, persona, exec);
  auto empty = s.ListTeams(ctx);
  ASSERT_TRUE(empty);
  // The bare array was accepted as an answer without teams, in line with the tolerance shown for
  // ListTeams above.
  EXPECT_TRUE(empty->empty());
  auto t = s.GetTeamByName(ctx, "data");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((**t)["id"], "x");
  // One query for each of the two calls, so a lookup by name costs a single request. The next
  // check confirms that nothing went to the server on the side.
  EXPECT_EQ(queries.size(), 2u);
  EXPECT_EQ(Fake().RequestCount(), 0u);

  SDK failing(settings, persona,
              [](const Context&, const std::string&, const Value&) -> Expected<Value> { return Fail("no route"); });
  auto err = failing.DeleteTeam(ctx, "t-1");
  ASSERT_FALSE(err);
  // An executor's own error gets the same operation prefix as an HTTP failure, but not the
  // "GraphQL server error" part.
  EXPECT_EQ(err.error().Text(), "deleting team t-1: no route");
}

}  // namespace
}  // namespace zrk::team
