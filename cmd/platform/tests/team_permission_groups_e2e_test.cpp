// The permission-group commands end to end: the cluster reference and
// inputs they send, and how they report the service's partial and refused
// answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/platform/tests/team_test_support.hpp"

namespace zrk::cmd {
namespace {

using json::Value;
using teamtest::Parsed;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the team permission-group commands, and those that grant, revoke and list a team's groups,
// against a fake service. Each test sets an answer, runs Zrk and compares the output with the
// request variables recorded by Documents or OnlyVariables. Write commands share one result shape,
// built by AnswerResult, whose success flag and applied and rejected lists decide between success,
// success with a warning, and failure. Most commands need a cluster reference, so it appears in
// nearly every call. Checks made before a request are confirmed by a request count of zero.
class PermissionGroupCommandsTest : public teamtest::TeamE2ETest {
 protected:
  // The member is the name of the mutation and must match the command being run, as the result is
  // looked up under it.
  void AnswerResult(const char* member, bool success, const std::string& message, const Value& applied,
                    const Value& rejected) {
    AnswerData({{member, {{"success", success}, {"message", message}, {"applied", applied}, {"rejected", rejected}}}});
  }
};

// The two groups differ where the output does: the second has no description and no application
// roles, and its editable flag is the opposite.
const Value kGroups = {
    {{"name", "Trainers"},
     {"description", "train models"},
     {"kind", "DEFAULT"},
     {"editable", false},
     {"roles", {{"permissionRoles", {"trainjobs:read", "trainjobs:write"}}, {"applicationRoles", {"jupyter"}}}}},
    {{"name", "viewers"},
     {"kind", "CUSTOM"},
     {"editable", true},
     {"roles", {{"permissionRoles", {"trainjobs:read"}}, {"applicationRoles", Value::array()}}}},
};

TEST_F(PermissionGroupCommandsTest, ListShowsCountsOrTheRecords) {
  AnswerData({{"clusterPermissionGroups", kGroups}});
  auto r = Zrk({"team", "permission-group", "list", "--cluster", "c1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("╭"));
  EXPECT_THAT(r.out, HasSubstr("\n│ Permission Groups "));
  EXPECT_THAT(r.out, HasSubstr("│ Name     │ Kind    │ Editable │ Permissions │ ApplicationRoles │ Description  │"));
  // The two role columns are counts, not names: Trainers has two permission roles and one
  // application role, hence 2 and 1.
  EXPECT_THAT(r.out, HasSubstr("│ Trainers │ DEFAULT │ no       │ 2           │ 1                │ train models │"));
  EXPECT_THAT(r.out, HasSubstr("│ viewers  │ CUSTOM  │ yes      │ 1           │ 0                │ -            │"));
  auto docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_THAT(docs[0].query, StartsWith("query clusterPermissionGroups($clientId: String, $clusterName: String)"));
  // The query declares both cluster variables, but the one not given is left out and not sent as
  // null.
  EXPECT_EQ(docs[0].variables, (Value{{"clusterName", "c1"}}));

  AnswerData({{"clusterPermissionGroups", kGroups}});
  // pg is an alias of permission-group, and -c is the short form of --cluster.
  r = Zrk({"--json", "team", "pg", "list", "-c", "c1"});
  ASSERT_EQ(r.status, 0) << r.err;
  Value want = kGroups;
  want[1]["description"] = nullptr;  // absent descriptions print as null
  EXPECT_EQ(Parsed(r.out), want);
  // Records keep their declared member order.
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"viewers\",\n    \"description\": null,\n    \"kind\": \"CUSTOM\""));
}

TEST_F(PermissionGroupCommandsTest, TheClusterIsNamedByNameClientIdOrBoth) {
  struct Case {
    std::vector<std::string> flags;
    Value variables;
  };
  // Values are trimmed, and a blank one counts as not given: the "  " in the third case leaves
  // only the client id. When both are given both are sent, and neither replaces the other.
  const Case cases[] = {
      {{"--cluster", " c1 "}, {{"clusterName", "c1"}}},
      {{"--cluster-client-id", "cid-1"}, {{"clientId", "cid-1"}}},
      {{"--cluster", "  ", "--cluster-client-id", "cid-1"}, {{"clientId", "cid-1"}}},
      {{"-c", "c1", "--cluster-client-id", "cid-1"}, {{"clusterName", "c1"}, {"clientId", "cid-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    AnswerData({{"clusterPermissionGroups", Value::array()}});
    // The plural is accepted as a further alias.
    std::vector<std::string> args = {"team", "permission-groups", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Zrk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "No permission groups found.\n");
    EXPECT_EQ(Documents().back().variables, c.variables);
  }
}

TEST_F(PermissionGroupCommandsTest, GetMatchesTheNameExactly) {
  // get receives the cluster's whole list and picks the group itself, so the comparison of names
  // is made by the command.
  AnswerData({{"clusterPermissionGroups", kGroups}});
  auto r = Zrk({"team", "permission-group", "get", "trainers", "-c", "c1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Case counts: "trainers" does not find "Trainers".
  EXPECT_EQ(r.err, "Error: permission group \"trainers\" not found\n");

  AnswerData({{"clusterPermissionGroups", kGroups}});
  r = Zrk({"team", "permission-group", "get", "Trainers", "-c", "c1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("╭"));
  EXPECT_THAT(r.out, HasSubstr("\n│ Permission Group "));
  EXPECT_THAT(r.out, HasSubstr("│ kind "));

  AnswerData({{"clusterPermissionGroups", kGroups}});
  r = Zrk({"team", "permission-group", "get", "Trainers", "-c", "c1", "--json"});
  // This record has all its members, so nothing is filled in and it equals the service's record.
  EXPECT_EQ(Parsed(r.out), kGroups[0]);
}

TEST_F(PermissionGroupCommandsTest, AssignableListsPermissionRolesThenApplicationRoles) {
  // The application role has no description, which the table shows as "-" and the JSON as null.
  const Value roles = {
      {"permissionRoles", {{{"name", "trainjobs:read"}, {"description", "read jobs"}, {"clientRole", true}}}},
      {"applicationRoles", {{{"name", "jupyter"}, {"clientRole", false}}}},
  };
  AnswerData({{"assignableClusterPermissions", roles}});
  auto r = Zrk({"team", "permission-group", "assignable", "-c", "c1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("╭"));
  EXPECT_THAT(r.out, HasSubstr("\n│ Assignable Permissions "));
  EXPECT_THAT(r.out, HasSubstr("│ Type        │ Name           │ Description │"));
  const auto permission = r.out.find("│ permission  │ trainjobs:read │ read jobs   │");
  const auto application = r.out.find("│ application │ jupyter        │ -           │");
  // A missing row gives npos, the largest value, so both rows must be found before their positions
  // are compared.
  ASSERT_NE(permission, std::string::npos) << r.out;
  ASSERT_NE(application, std::string::npos) << r.out;
  EXPECT_LT(permission, application);

  AnswerData({{"assignableClusterPermissions", roles}});
  r = Zrk({"team", "permission-group", "assignable", "-c", "c1", "--json"});
  Value want = roles;
  // As in the group list, an absent description is added as null; clientRole is kept in the JSON
  // though the table has no column for it.
  want["applicationRoles"][0]["description"] = nullptr;
  EXPECT_EQ(Parsed(r.out), want);

  // The answer is an object even when there is nothing to assign, so emptiness is judged by the
  // two lists inside it.
  AnswerData(
      {{"assignableClusterPermissions", {{"permissionRoles", Value::array()}, {"applicationRoles", Value::array()}}}});
  r = Zrk({"team", "permission-group", "assignable", "-c", "c1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No assignable permissions found.\n");
}

TEST_F(PermissionGroupCommandsTest, WritesSendNamePermissionsAndDescription) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The mutation's name, used both for the answer and to check the start of the query.
    const char* member;
    Value input;
    std::string message;  // the result's message
    std::string line;     // the first line printed
  };
  // Permissions are split at commas and repeats dropped: three values in the first case become
  // two. A description is sent when its flag is given, even empty, so "--description=" on an
  // update sends an empty string while no flag leaves the member out. The name is sent as typed,
  // with the leading space of " g" kept. If the service gives a message it is printed in place of
  // the command's own line.
  const Case cases[] = {
      {"create, permissions deduplicated, no description",
       {"create", "--name", "g", "--permission", "trainjobs:read,trainjobs:read", "--permission", "trainjobs:write"},
       "createClusterPermissionGroup",
       {{"name", "g"}, {"permissions", {"trainjobs:read", "trainjobs:write"}}, {"clusterName", "c1"}},
       "",
       "Permission group 'g' created"},
      {"update with an empty description",
       {"update", "--name", "g", "--permission", "a", "--description="},
       "updateClusterPermissionGroup",
       {{"name", "g"}, {"permissions", {"a"}}, {"clusterName", "c1"}, {"description", ""}},
       "",
       "Permission group 'g' updated"},
      {"update without a description, the service's message",
       {"update", "--name", " g", "--permission", "a"},
       "updateClusterPermissionGroup",
       {{"name", " g"}, {"permissions", {"a"}}, {"clusterName", "c1"}},
       "group replaced",
       "group replaced"},
      {"delete, nothing asked",
       {"delete", "g"},
       "deleteClusterPermissionGroup",
       {{"name", "g"}, {"clusterName", "c1"}},
       "",
       "Permission group 'g' deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty message makes the command fall back on its own wording.
    AnswerResult(c.member, true, c.message, {"g"}, Value::array());
    std::vector<std::string> args = {"team", "permission-group"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Added to every case, which is why each expected input holds clusterName c1.
    args.insert(args.end(), {"--cluster", "c1"});
    auto r = Zrk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith(c.line + "\n╭"));
    // In a result table a list is shown in brackets without quotes.
    EXPECT_THAT(r.out, HasSubstr("│ applied  │ [g]"));
    auto docs = Documents();
    ASSERT_FALSE(docs.empty());
    // The operation in the query has the same name as the mutation it calls.
    EXPECT_THAT(docs.back().query, StartsWith(std::string("mutation ") + c.member + "($input: "));
    EXPECT_EQ(docs.back().variables, (Value{{"input", c.input}}));
  }
}

TEST_F(PermissionGroupCommandsTest, PartlyAppliedGrantWarnsAndSucceeds) {
  AnswerResult("grantTeamClusterPermissionGroups", true, "", {"a"}, {"b", "c"});
  // "a, b" and "c,a" are split, trimmed and joined in first-seen order, so a, b, c are sent and
  // the second a is dropped.
  auto r = Zrk({"team", "grant-group", "t-1", "--group", "a, b", "--group", "c,a", "-c", "c1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Rejected groups do not make the command fail as long as the service reports success; they are
  // only named in a warning on standard error.
  EXPECT_EQ(r.err, "Warning: not applied: b, c\n");
  EXPECT_THAT(r.out, StartsWith("Granted to team 't-1'\n"));
  EXPECT_THAT(r.out, HasSubstr("│ rejected │ [b c]"));
  EXPECT_EQ(OnlyVariables(),
            (Value{{"input", {{"teamId", "t-1"}, {"groups", {"a", "b", "c"}}, {"clusterName", "c1"}}}}));

  // With --json only the record, and no warning.
  AnswerResult("revokeTeamClusterPermissionGroups", true, "revoked", Value::array(), {"b"});
  // Nothing was applied here, yet the exit status is still 0: it follows the success flag and not
  // the lists.
  r = Zrk({"team", "revoke-group", "t-1", "--group", "b", "--cluster-client-id", "cid-1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Parsed(r.out),
            (Value{{"success", true}, {"message", "revoked"}, {"applied", Value::array()}, {"rejected", {"b"}}}));
  // The cluster was named by its client id alone, so no clusterName is sent.
  EXPECT_EQ(Documents().back().variables,
            (Value{{"input", {{"teamId", "t-1"}, {"groups", {"b"}}, {"clientId", "cid-1"}}}}));
}

TEST_F(PermissionGroupCommandsTest, RefusedWriteShowsTheDetailsAndFails) {
  // With success false even the applied groups are reported, as the refusal may be partial.
  AnswerResult("grantTeamClusterPermissionGroups", false, "not allowed", {"a"}, {"b"});
  auto r = Zrk({"team", "grant-group", "t-1", "--group", "a,b", "-c", "c1"});
  EXPECT_EQ(r.status, 1);
  // The lists and the error go to standard error, so standard output stays empty.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "  applied:  a\n  rejected: b\nError: not allowed\n");

  AnswerResult("revokeTeamClusterPermissionGroups", false, "not allowed", Value::array(), {"b"});
  r = Zrk({"team", "revoke-group", "t-1", "--group", "b", "-c", "c1"});
  EXPECT_EQ(r.status, 1);
  // The "applied" line is left out when that list is empty.
  EXPECT_EQ(r.err, "  rejected: b\nError: not allowed\n");

  AnswerResult("deleteClusterPermissionGroup", false, "default groups cannot be deleted", Value::array(), {"Trainers"});
  // With --json the full result still goes to standard output although the command fails, and the
  // lists are not repeated on standard error.
  r = Zrk({"team", "permission-group", "delete", "Trainers", "-c", "c1", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Parsed(r.out), (Value{{"success", false},
                                  {"message", "default groups cannot be deleted"},
                                  {"applied", Value::array()},
                                  {"rejected", {"Trainers"}}}));
  EXPECT_EQ(r.err, "Error: default groups cannot be deleted\n");
}

// The service's message and the names it lists are server text: shown with
// their controls as escapes, as the tables show them.
TEST_F(PermissionGroupCommandsTest, TheServicesTextsAreShownEscaped) {
  // A \x escape takes every hex digit that follows, so the characters after \x1b here must not be
  // hex digits; "[" and "]" end it.
  AnswerResult("grantTeamClusterPermissionGroups", true, "granted\x1b[2J\u202e", {"a"}, {"b\x1b]0;t\a"});
  auto r = Zrk({"team", "grant-group", "t-1", "--group", "a,b", "-c", "c1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("granted\\x1b[2J\\u202e\n"));
  // Names in the warning are escaped like the message: the escape character becomes \x1b and the
  // bell \a.
  EXPECT_EQ(r.err, "Warning: not applied: b\\x1b]0;t\\a\n");

  // U+009B is a control character beyond ASCII and is shown in the four-digit form. The lists of a
  // refused write are escaped too.
  AnswerResult("grantTeamClusterPermissionGroups", false, "no", {"a\u009b"}, {"\u2066x"});
  r = Zrk({"team", "grant-group", "t-1", "--group", "a,b", "-c", "c1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  applied:  a\\u009b\n  rejected: \\u2066x\nError: no\n");
}

TEST_F(PermissionGroupCommandsTest, ListGroupsOfATeam) {
  AnswerData({{"teamClusterPermissionGroups", {"viewers", "Trainers"}}});
  auto r = Zrk({"team", "list-groups", "t-1", "-c", "c1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("╭"));
  EXPECT_THAT(r.out, HasSubstr("\n│ Groups "));
  // The service's order is kept; sorting by name would put Trainers first.
  EXPECT_LT(r.out.find("│ viewers "), r.out.find("│ Trainers "));
  // Read now, while only one request has been sent.
  EXPECT_EQ(OnlyVariables(), (Value{{"teamId", "t-1"}, {"clusterName", "c1"}}));

  AnswerData({{"teamClusterPermissionGroups", {"viewers"}}});
  r = Zrk({"team", "list-groups", "t-1", "-c", "c1", "--json"});
  // The service sends plain names; the JSON output wraps each one in an object with a "group"
  // member.
  EXPECT_EQ(Parsed(r.out), (Value{{{"group", "viewers"}}}));

  AnswerData({{"teamClusterPermissionGroups", Value::array()}});
  r = Zrk({"team", "list-groups", "t-1", "-c", "c1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No groups found.\n");
  // The same empty answer with -j prints an empty array in place of the notice.
  AnswerData({{"teamClusterPermissionGroups", Value::array()}});
  r = Zrk({"team", "list-groups", "t-1", "-c", "c1", "-j"});
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(PermissionGroupCommandsTest, ChecksRunAfterSignInClusterFirstWithoutARequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The checks run in a fixed order: cluster, then name, then permissions. A create without flags
  // lacks all three and reports only the cluster. Blank text counts as missing, and " , " is split
  // into pieces that are all empty after trimming, so it gives no permission at all.
  const Case cases[] = {
      {{"team", "pg", "list"}, "--cluster is required"},
      {{"team", "pg", "list", "--cluster", "   "}, "--cluster is required"},
      {{"team", "pg", "create"}, "--cluster is required"},
      {{"team", "grant-group", "t-1", "--group", "a"}, "--cluster is required"},
      {{"team", "pg", "create", "-c", "c1", "--name", "  ", "--permission", "a"}, "--name is required"},
      {{"team", "pg", "update", "-c", "c1", "--name", "g"},
       "--permission is required (repeat the flag or pass a comma-separated list)"},
      {{"team", "pg", "create", "-c", "c1", "--name", "g", "--permission", " , "},
       "--permission is required (repeat the flag or pass a comma-separated list)"},
      {{"team", "grant-group", "t-1", "-c", "c1"},
       "--group is required (repeat the flag or pass a comma-separated list)"},
      {{"team", "revoke-group", "t-1", "-c", "c1", "--group="},
       "--group is required (repeat the flag or pass a comma-separated list)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
  // Covers every case above: none of them reached the service.
  EXPECT_EQ(fake_->RequestCount(), 0u);

  // Done last, since it signs the test's user out. The create without flags, which reported the
  // cluster above, now reports the sign-in.
  std::filesystem::remove(home.Zrk() / "token_cache" / "default" / "access.token");
  auto r = Zrk({"team", "pg", "create"});
  EXPECT_EQ(r.err, "Error: not logged in: run 'zrk login' first\n");
}

TEST_F(PermissionGroupCommandsTest, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Commands that take no argument report an extra word as an unknown command, while those that
  // take one report the count. The error spells out permission-group even when the alias pg was
  // typed.
  const Case cases[] = {
      {{"team", "permission-group", "list", "x"}, "unknown command \"x\" for \"zrk team permission-group list\""},
      {{"team", "pg", "create", "x"}, "unknown command \"x\" for \"zrk team permission-group create\""},
      {{"team", "pg", "get"}, "accepts 1 arg(s), received 0"},
      {{"team", "pg", "delete", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"team", "list-groups"}, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
  }
  // Wrong arguments are refused before any request is made.
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_F(PermissionGroupCommandsTest, TransportErrorsAreReturnedUnchanged) {
  AnswerGraphQLError("down");
  auto r = Zrk({"team", "pg", "list", "-c", "c1"});
  // A list names its action in front of the service's error, whereas the grant below uses the
  // mutation's name.
  EXPECT_EQ(r.err, "Error: listing cluster permission groups: GraphQL errors: [down]\n");
  AnswerGraphQLError("down");
  r = Zrk({"team", "grant-group", "t-1", "--group", "a", "-c", "c1", "--json"});
  EXPECT_EQ(r.status, 1);
  // When the request itself fails there is no result to show, so --json prints nothing, unlike a
  // write the service refused.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: grantTeamClusterPermissionGroups: GraphQL errors: [down]\n");
}

}  // namespace
}  // namespace zrk::cmd
