// The team commands end to end: what they send to the teams service and
// what they print, in text and JSON form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cmd/platform/tests/team_test_support.hpp"
#include "core/base/strings.hpp"

namespace zrk::cmd {
namespace {

using json::Value;
using teamtest::Parsed;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the team commands of the built program against a fake teams service and checks the
// variables they send and the text or JSON they print. A test sets the service's next answer with
// AnswerData or AnswerGraphQLError, runs Zrk, and reads the recorded requests through Documents.
// These add up within a test, so loops compare counts or look at the last one. Similar commands
// are covered by tables of cases, with SCOPED_TRACE telling which case failed. Refusals made
// before any request are confirmed by a request count of zero, and the sign-in tests depend on the
// token cache under the test's home directory.
class TeamCommandsTest : public teamtest::TeamE2ETest {};

// A record with every column of the team table filled; the tests set it beside a sparse one to
// show how absent members are printed.
const Value kTeam = {{"id", "t-1"},        {"name", "ml"},         {"description", "training"},
                     {"createdBy", "ada"}, {"sudoEnabled", false}, {"enabledAddOns", {"KUEUE"}}};

TEST_F(TeamCommandsTest, ListShowsTheTeamsAsTableAndJSON) {
  // The second team has only an id and a name. The commands must take each record out of its
  // "node" wrapper before printing.
  const Value edges = {{{"node", kTeam}}, {{"node", {{"id", "t-2"}, {"name", "ops"}}}}};
  AnswerData({{"teams", {{"edges", edges}}}});
  // Extra words are accepted and ignored.
  auto r = Zrk({"team", "list", "extra"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("╭"));
  // The title is on the second line, below the top border that the output starts with.
  EXPECT_THAT(r.out, HasSubstr("\n│ Teams "));
  EXPECT_THAT(r.out, HasSubstr("│ Id  │ Name │ Description │ CreatedBy │ SudoEnabled │ EnabledAddOns │"));
  // In the table false is shown as "no" and an array as its JSON text.
  EXPECT_THAT(r.out, HasSubstr("│ t-1 │ ml   │ training    │ ada       │ no          │ [\"KUEUE\"]     │"));
  // A member the record lacks is shown as "-".
  EXPECT_THAT(r.out, HasSubstr("│ t-2 │ ops  │ -"));
  auto docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_THAT(docs[0].query, StartsWith("query getTeams($first: Int!) { teams(first: $first)"));
  // The list is fetched in one request for up to 1000 teams; the count above shows that no further
  // page is asked for here.
  EXPECT_EQ(docs[0].variables, (Value{{"first", 1000}}));

  AnswerData({{"teams", {{"edges", edges}}}});
  // The flag is also accepted before the command. The JSON output is the bare records without
  // edges and nodes, and the sparse team stays sparse: absent members are not filled in with null.
  r = Zrk({"--json", "team", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out), (Value{kTeam, {{"id", "t-2"}, {"name", "ops"}}}));
}

TEST_F(TeamCommandsTest, EmptyListsSayNoneFound) {
  struct Case {
    std::vector<std::string> args;
    Value data;
    std::string notice;
  };
  // The last case has no userAssociations at all, which must read the same as an empty list.
  const Case cases[] = {
      {{"team", "list"}, {{"teams", {{"edges", Value::array()}}}}, "No teams found.\n"},
      {{"team", "list-members", "t-1"},
       {{"team", {{"id", "t-1"}, {"userAssociations", Value::array()}}}},
       "No team members found.\n"},
      {{"team", "list-members", "t-1"}, {{"team", {{"id", "t-1"}}}}, "No team members found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    AnswerData(c.data);
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.notice);

    // The same answer with --json: an empty array on standard output takes the place of the
    // notice, and standard error stays empty.
    AnswerData(c.data);
    auto args = c.args;
    args.push_back("--json");
    r = Zrk(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(TeamCommandsTest, GetAndListMembersReadOneTeam) {
  const Value members = {{{"id", "a-1"}, {"userId", "u-1"}, {"username", "ada"}, {"email", "ada@example.org"}}};
  Value team = kTeam;
  // Added to a copy, as kTeam is shared by the tests. list-members takes its rows from this member
  // of the team's answer, so one record serves all four runs below.
  team["userAssociations"] = members;

  AnswerData({{"team", team}});
  auto r = Zrk({"team", "get", "t-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("╭"));
  EXPECT_THAT(r.out, HasSubstr("\n│ Team "));
  // A single record is shown as rows of field and value, unlike the lists, which have one column
  // per field.
  EXPECT_THAT(r.out, HasSubstr("│ Field"));
  EXPECT_THAT(r.out, HasSubstr("│ name "));
  // Taken after the first run, while there is exactly one request to look at.
  auto docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_THAT(docs[0].query, StartsWith("query getTeam($teamId: String!) { team(teamId: $teamId)"));
  EXPECT_EQ(docs[0].variables, (Value{{"teamId", "t-1"}}));

  AnswerData({{"team", team}});
  r = Zrk({"team", "get", "t-1", "-j"});
  // -j is the short form of --json. The members are part of the record here, as the service sent
  // them.
  EXPECT_EQ(Parsed(r.out), team);

  AnswerData({{"team", team}});
  r = Zrk({"team", "list-members", "t-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("╭"));
  EXPECT_THAT(r.out, HasSubstr("\n│ Team Members "));
  EXPECT_THAT(r.out, HasSubstr("│ Id  │ UserId │ Username │ Email           │"));
  EXPECT_THAT(r.out, HasSubstr("│ a-1 │ u-1    │ ada      │ ada@example.org │"));

  AnswerData({{"team", team}});
  r = Zrk({"team", "list-members", "t-1", "--json"});
  // Only the member array is printed, without the team around it.
  EXPECT_EQ(Parsed(r.out), members);
}

TEST_F(TeamCommandsTest, UnknownTeamIsNotFound) {
  for (const char* sub : {"get", "list-members"}) {
    SCOPED_TRACE(sub);
    // The service answers an unknown id with a null team and no GraphQL error, so the command
    // itself has to turn that into a failure.
    AnswerData({{"team", nullptr}});
    auto r = Zrk({"team", sub, "t-\"9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The id t-"9 is printed in quotes with its own quote escaped.
    EXPECT_EQ(r.err, "Error: team \"t-\\\"9\" not found\n");
  }
}

// One request of a write command, its answer and what it prints.
struct WriteCase {
  // Names the case in a failure message.
  const char* name;
  std::vector<std::string> args;
  Value answer;      // the "data" of the service's answer
  Value variables;   // as sent
  std::string text;  // text output up to the record table
  Value json;        // the --json output
};

TEST_F(TeamCommandsTest, WritesSendTheirInputAndReport) {
  // sudoEnabled is true here although several create cases send false, so the --json check shows
  // that the service's record is printed and not the input repeated.
  const Value created = {{"id", "t-1"}, {"name", "ml"}, {"sudoEnabled", true}};
  // An answer without a record. For these commands the --json output is made from the arguments or
  // is a fixed deletion record: add-member t-1 with u-1 prints just those two ids.
  const Value message = {{"message", "ok"}, {"success", true}};
  // Roles are split at commas and trimmed, but nothing is dropped: "a,,b,a" is sent as a, an empty
  // string, b, a. The output follows this answer, whatever was sent.
  const Value roles = {{"id", "t-1"}, {"name", "ml"}, {"roles", {"a", "b"}}};
  // Add-ons have three states on create: no flag leaves enabledAddOns out, "none" or an empty
  // value sends an empty array, and names send a list. Names are put in upper case without hyphen
  // or underscore, and repeats are dropped after that. So "quorl,Multi-Kueue", "kueue" and "QUORL"
  // become QUORL, MULTIKUEUE, KUEUE, the last value being a repeat of the first. An empty
  // description is left out of the input.
  const WriteCase cases[] = {
      {"create, server's add-ons, extra words ignored",
       {"team", "create", "--name", "ml", "extra"},
       {{"createTeam", created}},
       {{"input", {{"name", "ml"}, {"sudoEnabled", false}}}},
       "Team 'ml' created\n",
       created},
      {"create, every flag, no add-on",
       {"team", "create", "--name", "ml", "--description", "d", "--sudo-enabled", "--add-on", "none"},
       {{"createTeam", created}},
       {{"input", {{"name", "ml"}, {"description", "d"}, {"sudoEnabled", true}, {"enabledAddOns", Value::array()}}}},
       "Team 'ml' created\n",
       created},
      {"create, empty add-on value and description",
       {"team", "create", "--name", "ml", "--add-on=", "--description="},
       {{"createTeam", created}},
       {{"input", {{"name", "ml"}, {"sudoEnabled", false}, {"enabledAddOns", Value::array()}}}},
       "Team 'ml' created\n",
       created},
      {"create, add-ons in first-seen order",
       {"team", "create", "--name", "ml", "--add-on", "quorl,Multi-Kueue", "--add-on", "kueue", "--add-on", "QUORL"},
       {{"createTeam", created}},
       {{"input", {{"name", "ml"}, {"sudoEnabled", false}, {"enabledAddOns", {"QUORL", "MULTIKUEUE", "KUEUE"}}}}},
       "Team 'ml' created\n",
       created},
      {"delete",
       {"team", "delete", "t-1"},
       {{"deleteTeam", message}},
       {{"teamId", "t-1"}},
       "Team 't-1' deleted\n",
       {{"resource", "Team"}, {"status", "deleted"}}},
      {"update, roles trimmed",
       {"team", "update", "t-1", "--roles", "a, b"},
       {{"updateTeamRoles", roles}},
       {{"input", {{"teamId", "t-1"}, {"roles", {"a", "b"}}}}},
       "Team 't-1' roles updated\n",
       roles},
      {"set-roles, empty pieces and repeats kept",
       {"team", "set-roles", "t-1", "--roles", "a,,b,a"},
       {{"updateTeamRoles", roles}},
       {{"input", {{"teamId", "t-1"}, {"roles", {"a", "", "b", "a"}}}}},
       "Team 't-1' roles updated\n",
       roles},
      {"set-role",
       {"team", "set-role", "t-1", "--role", "admin"},
       {{"updateTeamRoles", {{"message", "ok"}}}},
       {{"input", {{"teamId", "t-1"}, {"roles", {"admin"}}}}},
       "Team 't-1' role set to 'admin'\n",
       {{"message", "ok"}}},
      {"add-member",
       {"team", "add-member", "t-1", "--user-id", "u-1"},
       {{"addUserToTeam", message}},
       {{"input", {{"teamId", "t-1"}, {"userId", "u-1"}}}},
       "User 'u-1' added to team 't-1'\n",
       {{"teamId", "t-1"}, {"userId", "u-1"}}},
      {"remove-member",
       {"team", "remove-member", "t-1", "--user-id", "u-1"},
       {{"removeUserFromTeam", message}},
       {{"input", {{"teamId", "t-1"}, {"userId", "u-1"}}}},
       "User 'u-1' removed from team 't-1'\n",
       {{"resource", "Team Member"}, {"status", "deleted"}}},
      {"add-resource",
       {"team", "add-resource", "t-1", "--resource-id", "c-1"},
       {{"addResourceToTeam", message}},
       {{"input", {{"teamId", "t-1"}, {"resourceId", "c-1"}}}},
       "Resource 'c-1' added to team 't-1'\n",
       {{"teamId", "t-1"}, {"resourceId", "c-1"}}},
      {"set-add-ons",
       {"team", "set-add-ons", "t-1", "--add-on", "multi_kueue,kueue"},
       {{"setTeamAddOns", {{"id", "t-1"}, {"enabledAddOns", {"MULTIKUEUE", "KUEUE"}}}}},
       {{"input", {{"teamId", "t-1"}, {"enabledAddOns", {"MULTIKUEUE", "KUEUE"}}}}},
       "Team 't-1' add-ons updated\n",
       {{"id", "t-1"}, {"enabledAddOns", {"MULTIKUEUE", "KUEUE"}}}},
      {"set-add-ons, none",
       {"team", "set-add-ons", "t-1", "--add-on="},
       {{"setTeamAddOns", {{"id", "t-1"}, {"enabledAddOns", Value::array()}}}},
       {{"input", {{"teamId", "t-1"}, {"enabledAddOns", Value::array()}}}},
       "Team 't-1' add-ons updated\n",
       {{"id", "t-1"}, {"enabledAddOns", Value::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave two requests each behind, so the check below is relative to this count.
    const size_t before = Documents().size();
    AnswerData(c.answer);
    auto r = Zrk(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Only the start is compared, because some commands print a record table after the message.
    EXPECT_THAT(r.out, StartsWith(c.text));
    auto docs = Documents();
    // Makes sure that back() below is this case's request and not one left by an earlier case.
    ASSERT_EQ(docs.size(), before + 1);
    EXPECT_EQ(docs.back().variables, c.variables);

    // The second run checks the JSON output alone; the input was compared in the first.
    AnswerData(c.answer);
    auto args = c.args;
    args.push_back("--json");
    r = Zrk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Parsed(r.out), c.json);
  }
}

TEST_F(TeamCommandsTest, CreateAndUpdateShowTheRecordAfterTheMessage) {
  AnswerData({{"createTeam", {{"id", "t-1"}, {"name", "ml"}}}});
  auto r = Zrk({"team", "create", "--name", "ml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The table's border follows the message directly, with no blank line between.
  EXPECT_THAT(r.out, StartsWith("Team 'ml' created\n╭"));
  EXPECT_THAT(r.out, HasSubstr("│ id    │ t-1   │"));

  // Deletions print the message alone, and ask nothing.
  AnswerData({{"deleteTeam", {{"message", "gone"}, {"success", true}}}});
  r = Zrk({"team", "delete", "t-1"});
  // Compared in full, so a table after the message would fail the test.
  EXPECT_EQ(r.out, "Team 't-1' deleted\n");
}

TEST_F(TeamCommandsTest, MissingValuesAreRefusedWithoutARequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // One unknown add-on refuses the whole list, and the error names only that one: " Quorl ,bogus"
  // passes Quorl after trimming and complains about bogus. An empty --roles= is the same as none.
  // For set-add-ons only the absent flag is an error, since an empty --add-on= validly means no
  // add-ons.
  const Case cases[] = {
      {{"team", "create"}, "--name is required"},
      {{"team", "create", "--name", "ml", "--add-on", "kueue,slurm"},
       "unknown add-on \"slurm\" (valid: kueue, quorl, multikueue, none)"},
      {{"team", "update", "t-1"}, "--roles is required (comma-separated list)"},
      {{"team", "set-roles", "t-1", "--roles="}, "--roles is required (comma-separated list)"},
      {{"team", "set-role", "t-1"}, "--role is required"},
      {{"team", "add-member", "t-1"}, "--user-id is required"},
      {{"team", "remove-member", "t-1"}, "--user-id is required"},
      {{"team", "add-resource", "t-1"}, "--resource-id is required"},
      {{"team", "set-add-ons", "t-1"}, "--add-on is required (use --add-on none to enable none)"},
      {{"team", "set-add-ons", "t-1", "--add-on", " Quorl ,bogus"},
       "unknown add-on \"bogus\" (valid: kueue, quorl, multikueue, none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The full text is compared: these errors come without the usage text that a wrong argument
    // count brings.
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_F(TeamCommandsTest, SignInComesBeforeTheFlagChecks) {
  // Removing the access token alone is enough to count as signed out.
  std::filesystem::remove(home.Zrk() / "token_cache" / "default" / "access.token");
  // Two of these calls also lack a required flag; they must report the missing sign-in, not the
  // flag.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"team", "list"}, {"team", "create"}, {"team", "set-add-ons", "t-1"}, {"team", "delete", "t-1"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: not logged in: run 'zrk login' first\n");
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_F(TeamCommandsTest, ArgumentCountsAreChecked) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The count is checked even when the flags are valid, as in the set-add-ons case.
  const Case cases[] = {
      {{"team", "get"}, "accepts 1 arg(s), received 0"},
      {{"team", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"team", "delete"}, "accepts 1 arg(s), received 0"},
      {{"team", "set-add-ons", "a", "b", "--add-on", "kueue"}, "accepts 1 arg(s), received 2"},
      {{"team", "list-members"}, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
    // Unlike a missing flag value, a wrong argument count also prints the usage.
    EXPECT_THAT(r.err, HasSubstr("\nUsage:\n"));
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_F(TeamCommandsTest, ServiceErrorsAreReportedAsTheServiceWordsThem) {
  struct Case {
    std::vector<std::string> args;
    // A function, so that each answer is set just before its own run and not while the table is
    // built.
    std::function<void()> answer;
    std::string error;
  };
  // Failures come in two forms. GraphQL errors are wrapped in what the command was doing, such as
  // "listing teams". Refusals come inside the data: a delete with success false, or a create or
  // set-add-ons answer that has a message but no team. The last kind fails even when it says
  // success true, as in the "owner only" case.
  const Case cases[] = {
      {{"team", "list"}, [this] { AnswerGraphQLError("boom"); }, "listing teams: GraphQL errors: [boom]"},
      {{"team", "delete", "t-1"},
       [this] { AnswerGraphQLError("denied"); },
       "deleting team t-1: GraphQL errors: [denied]"},
      {{"team", "create", "--name", "ml"},
       [this] {
         AnswerData({{"createTeam", {{"message", "name taken"}}}});
       },
       "failed to create team: name taken"},
      {{"team", "set-add-ons", "t-1", "--add-on", "kueue"},
       [this] {
         AnswerData({{"setTeamAddOns", {{"message", "owner only"}, {"success", true}}}});
       },
       "failed to set team add-ons: owner only"},
      {{"team", "delete", "t-1"},
       [this] {
         AnswerData({{"deleteTeam", {{"message", "not the owner"}, {"success", false}}}});
       },
       "failed to delete team: not the owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    c.answer();
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
}

// A text of a right-to-left mark, an override, an isolate and a line
// separator, as zrk sends and stores it (the platform encoder's form: only
// the separator escaped) and as it shows it with --json (also what would
// rearrange the terminal's line).
TEST_F(TeamCommandsTest, TextIsSentAndStoredInThePlatformFormAndShownEscaped) {
  const std::string text = "a\u200fb\u202ec\u2066d\u2028e";
  const std::string sent = "\"a\u200fb\u202ec\u2066d\\u2028e\"";
  // The override and the isolate are escaped here as well, while the right-to-left mark stays raw
  // in both forms.
  const std::string shown = "\"a\u200fb\\u202ec\\u2066d\\u2028e\"";
  // Signs in with a token that carries the text in a claim, which the last case needs to find it
  // in the decoded token.
  SignIn(testkit::UserJWT(std::chrono::hours(1), "a", {.extra = {{"note", text}}}));
  struct Case {
    const char* name;
    std::function<std::string()> bytes;  // runs zrk, gives what it wrote there
    std::string want;
  };
  // The outputs are compared as raw text. Parsing them first would turn an escaped and a raw
  // character into the same value and hide the difference under test.
  const Case cases[] = {
      {"request body of team create",
       [&] {
         AnswerData({{"createTeam", {{"id", "t-1"}, {"name", "ml"}}}});
         // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
         // returns void.
         EXPECT_EQ(Zrk({"team", "create", "--name", text}).status, 0);
         return fake_->Requests().back().body;
       },
       sent},
      {"config.json of config set",
       [&] {
         EXPECT_EQ(Zrk({"config", "set", "--oidc-client-id", text}).status, 0);
         return testkit::ReadText(home.Path() / ".zrk" / "config.json");
       },
       sent},
      {"--json output of team list",
       [&] {
         AnswerData({{"teams", {{"edges", {{{"node", {{"id", "t-1"}, {"name", text}}}}}}}}});
         return Zrk({"--json", "team", "list"}).out;
       },
       shown},
      {"--json output of config set",
       [&] {
         return Zrk({"--json", "config", "set", "--oidc-client-id", text}).out;
       },
       shown},
      {"decoded token",
       [&] {
         return Zrk({"token", "--decode"}).out;
       },
       shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = c.bytes();
    // Invisible marks in the output would make a failure unreadable, so it is printed through
    // ShowControls.
    EXPECT_THAT(got, HasSubstr(c.want)) << ShowControls(got);
  }
}

}  // namespace
}  // namespace zrk::cmd
