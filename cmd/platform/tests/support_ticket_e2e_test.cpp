// The support-ticket commands as the built program against a loopback
// GraphQL service: the variables sent, the handlers' own checks, and what
// is printed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/platform/tests/job_test_support.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the support-ticket commands of the built program against a fake GraphQL service and checks
// the exit status, both output streams and the variables that were sent. Each test sets an answer
// with AnswerData, runs Zrk, then reads the request back from the recorded ones. Requests add up
// within a test, so onlyVariables is used while a single request has gone out, and
// Sent(kSOS).back() once there are more. Cases that expect a refusal by the command itself set no
// answer and check that the request count stays at zero.
constexpr const char* kSOS = "/sos/graphql";

class SupportTicketE2E : public jobtest::PlatformE2ETest {
 protected:
  // Adds the outer "data" member of a GraphQL answer, so callers pass only what belongs inside it.
  void AnswerData(const json::Value& data) { Answer("POST", kSOS, json::Value{{"data", data}}.dump()); }
  // Gives null when the body has no "variables" member, which keeps that apart from an empty
  // object.
  json::Value variables(const testkit::RecordedRequest& r) {
    json::Value body = jobtest::Parsed(r.body);
    return body.contains("variables") ? body["variables"] : json::Value();
  }
  json::Value onlyVariables() { return variables(Only(kSOS)); }

  // The null assignedTo and the empty updatedAt matter: the --json tests compare with the whole
  // record, so both must come through unchanged.
  const json::Value ticket = {{"id", "42"},
                              {"title", "GPU down"},
                              {"description", "node 3"},
                              {"status", "Open"},
                              {"priority", "High"},
                              {"userEmail", "ada@example.org"},
                              {"assignedTo", nullptr},
                              {"createdAt", "2026-01-02T03:04:05Z"},
                              {"updatedAt", ""}};
};

TEST_F(SupportTicketE2E, ListVariablesFollowTheFlagsGiven) {
  struct Case {
    std::vector<std::string> flags;
    json::Value variables;  // null: none at all
  };
  // An empty --status or --priority counts as not given and is left out, but a limit of 0 is sent:
  // "-l 0" must arrive as limit 0, so zero cannot stand for "no flag".
  const std::vector<Case> cases = {
      {{}, json::Value::object()},
      {{"--status", "Open", "-l", "0"}, {{"status", "Open"}, {"limit", 0}}},
      {{"--priority", "High", "--limit", "5"}, {{"priority", "High"}, {"limit", 5}}},
      {{"--status", "", "--priority", ""}, json::Value::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    AnswerData({{"supportTickets", json::Value::array()}});
    std::vector<std::string> args = {"support-ticket", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // Requests of earlier cases stay recorded, so each case is measured against the count before
    // its own run.
    const size_t before = Sent(kSOS).size();
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "No support tickets found.\n");
    auto sent = Sent(kSOS);
    // Stops the test here, since back() would otherwise give the request of an earlier case, or
    // read an empty vector.
    ASSERT_EQ(sent.size(), before + 1);
    json::Value vars = variables(sent.back());
    // No variables and an empty object both mean an unfiltered list, so either form passes.
    if (vars.is_null()) vars = json::Value::object();
    EXPECT_EQ(vars, c.variables);
  }
}

TEST_F(SupportTicketE2E, ListShowsTheTickets) {
  // The string among the tickets must not make the command fail or hide the valid ticket.
  AnswerData({{"supportTickets", {ticket, "not an object"}}});
  auto r = Zrk({"support-ticket", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Support Tickets"));
  EXPECT_THAT(r.out, HasSubstr("GPU down"));
  // Offset of the first place a name is printed; a smaller one means an earlier column.
  // Description is expected after CreatedAt although the record holds it near the front, so the
  // columns have an order of their own.
  const auto col = [&](const char* name) { return r.out.find(name); };
  EXPECT_LT(col("Priority"), col("UserEmail"));
  EXPECT_LT(col("CreatedAt"), col("Description"));
  EXPECT_LT(col("Description"), col("AssignedTo"));

  // A null list is treated like an empty one: exit status 0, the notice on standard error and
  // nothing on standard output.
  AnswerData({{"supportTickets", nullptr}});
  r = Zrk({"support-ticket", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No support tickets found.\n");

  // With --json a null list still prints as an empty array, not as null.
  AnswerData({{"supportTickets", nullptr}});
  r = Zrk({"support-ticket", "list", "--json"});
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(SupportTicketE2E, GetFindsTheTicketInTheList) {
  // The ticket is looked up on the client: get asks for the whole list and picks the record whose
  // id matches.
  AnswerData({{"supportTickets", {ticket}}});
  auto r = Zrk({"support-ticket", "get", "42", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(jobtest::Parsed(r.out), ticket);
  // Read before the second run, while the recorded request is still the only one.
  const json::Value vars = onlyVariables();  // unfiltered and unlimited
  EXPECT_TRUE(vars.is_null() || vars.empty()) << vars.dump();

  AnswerData({{"supportTickets", {ticket}}});
  // The id is quoted in the error and its own quote escaped: 4"2 is printed as "4\"2".
  r = Zrk({"support-ticket", "get", "4\"2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: support ticket \"4\\\"2\" not found\n");
}

TEST_F(SupportTicketE2E, CreateChecksItsFlagsAfterSignIn) {
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // The title is checked first, so a call without flags complains about --title alone. An empty
  // title counts as missing.
  const std::vector<Case> cases = {
      {{}, "Error: --title is required\n"},
      {{"-t", "x"}, "Error: --description is required\n"},
      {{"-d", "x"}, "Error: --title is required\n"},
      {{"-t", "", "-d", "x"}, "Error: --title is required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args = {"support-ticket", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Holds over all the cases above: the flags are checked before anything is sent.
  EXPECT_EQ(fake_->RequestCount(), 0u);

  // Without the cached tokens the same flagless call, which complained about --title above, now
  // points to zrk login. The sign-in check therefore comes before the flag checks.
  std::filesystem::remove_all(home.Zrk() / "token_cache");
  auto r = Zrk({"support-ticket", "create"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("zrk login"));
}

TEST_F(SupportTicketE2E, CreateDefaultsThePriority) {
  AnswerData({{"createSupportTicket", ticket}});
  auto r = Zrk({"support-ticket", "create", "-t", "GPU down", "-d", "node 3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Support ticket 'GPU down' created\n"));
  // The address comes from the answered ticket, not from a flag, so the record is printed after
  // the message.
  EXPECT_THAT(r.out, HasSubstr("ada@example.org"));
  // No --priority was given, so the "Medium" in the input is filled in by the command.
  EXPECT_EQ(onlyVariables(),
            json::Value({{"input", {{"title", "GPU down"}, {"description", "node 3"}, {"priority", "Medium"}}}}));

  AnswerData({{"createSupportTicket", ticket}});
  r = Zrk({"support-ticket", "create", "-t", "a", "-d", "b", "--priority", "Critical", "--json"});
  EXPECT_EQ(jobtest::Parsed(r.out), ticket);
  EXPECT_EQ(variables(Sent(kSOS).back())["input"]["priority"], "Critical");

  // A result that is not an object is refused with an error that names the mutation, although the
  // request itself succeeded.
  AnswerData({{"createSupportTicket", "nope"}});
  r = Zrk({"support-ticket", "create", "-t", "a", "-d", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unexpected createSupportTicket response\n");
}

TEST_F(SupportTicketE2E, UpdateSendsTheFieldsGiven) {
  // An empty title counts as not given, which leaves nothing to update.
  auto r = Zrk({"support-ticket", "update", "42", "--title", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: at least one of --title, --description, --status, or --priority is required\n");
  EXPECT_EQ(fake_->RequestCount(), 0u);

  AnswerData({{"updateSupportTicket", ticket}});
  r = Zrk({"support-ticket", "update", "42", "--status", "Closed"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Support ticket '42' updated\n"));
  // The whole input is compared: fields without a flag are left out, not sent as null or as empty
  // text.
  EXPECT_EQ(onlyVariables(), json::Value({{"input", {{"ticketId", "42"}, {"status", "Closed"}}}}));
}

TEST_F(SupportTicketE2E, DeleteAsksNothing) {
  AnswerData({{"deleteSupportTicket", {{"message", "deleted"}}}});
  // The "n" would turn down a confirmation prompt; the ticket is deleted all the same, so no
  // prompt takes it.
  auto r = Zrk({"support-ticket", "delete", "42"}, "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Support ticket '42' deleted\n");
  EXPECT_EQ(onlyVariables(), json::Value({{"ticketId", "42"}}));

  // A null result still counts as deleted. The JSON printed is a record made by the command, not
  // the service's answer.
  AnswerData({{"deleteSupportTicket", nullptr}});
  r = Zrk({"support-ticket", "delete", "42", "--json"});
  EXPECT_EQ(jobtest::Parsed(r.out), jobtest::Parsed(R"({"resource":"Support Ticket","status":"deleted"})"));

  for (const auto& cmd : {"get", "update", "delete"}) {
    r = Zrk({"support-ticket", cmd});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: accepts 1 arg(s), received 0\n"));
  }
}

}  // namespace
}  // namespace zrk::cmd
