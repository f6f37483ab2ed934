/*
 * Runs the ticket SDK against a fake platform server and checks both directions: the document and
 * variables that leave, and the tickets or error texts that come back. A test sets the next answer
 * with Answers, calls an operation, and then looks at the result or at LastSent. Most tests walk a
 * table of cases under SCOPED_TRACE, so a failure names its case. Query texts are compared after
 * squeeze, which makes line breaks and indentation irrelevant but not the order of the words.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/supportticket/supportticket.hpp"
#include "testing/fake_server.hpp"
#include "testing/platform_test.hpp"

namespace zrk::supportticket {
namespace {

using testkit::Answer;

// Spelled out again because the constant in the implementation sits in an unnamed namespace; a
// changed path has to be changed in both places.
constexpr const char* kPath = "/sos/graphql";

// The selection as squeeze leaves it, braces included. Adding or reordering a selected field in
// the implementation means changing this text too.
constexpr const char* kFields = "{ id title description status priority userEmail assignedTo createdAt updatedAt }";

// Blanks and line breaks collapsed to single blanks: layout carries no meaning.
std::string squeeze(const std::string& s) {
  // Extraction with >> skips runs of white space, so "id\n    title" becomes "id title" and blanks
  // at either end vanish.
  std::istringstream in(s);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Wraps a JSON text as the data member of an answer: data("null") gives {"data":null}.
std::string data(const std::string& inner) { return R"({"data":)" + inner + "}"; }

class SupportTicketTest : public testkit::PlatformTest {
 protected:
  // Sets the reply to a POST on the ticket path, so it has to come before the call under test. The
  // status is 200 unless a case is about an HTTP failure.
  void Answers(std::string body, int status = 200) {
    Fake().On("POST", kPath, Answer{.status = status, .body = std::move(body)});
  }

  // The GraphQL request of the last call: its document and its variables
  // (nullopt when the request had none).
  struct Sent {
    std::string query;
    // Kept apart from an empty object, so that a test can tell "no variables member" from
    // "variables without entries".
    std::optional<json::Value> variables;
  };
  // Needs at least one request to have been made, since back() on an empty list is undefined. The
  // checks are EXPECTs because gtest's ASSERT macros only work in functions returning void.
  Sent LastSent() {
    auto r = Fake().Requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + accessToken);
    auto body = json::Parse(r.body);
    EXPECT_TRUE(body && body->is_object()) << r.body;
    // The failure is already recorded above; returning an empty Sent keeps the lines below from
    // reading a body that is not an object.
    if (!body || !body->is_object()) return {};
    Sent s;
    if (auto q = body->find("query"); q != body->end() && q->is_string()) s.query = squeeze(q->get<std::string>());
    if (auto v = body->find("variables"); v != body->end()) s.variables = *v;
    return s;
  }
};

// Checks the exact document and variables per operation. The answers only need to be good enough
// for the call to succeed.
TEST_F(SupportTicketTest, EachOperationSendsItsDocumentAndVariables) {
  SDK tickets = NewSDK(settings, persona);
  // The expected documents are written out rather than shared with the implementation, so an
  // unintended edit there shows up here. kFields closes its own brace, and the " }" added at the
  // end closes the operation.
  const std::string list = std::string(
                               "query SupportTickets($status: String, $priority: String, $limit: Int) { "
                               "supportTickets(status: $status, priority: $priority, limit: $limit) ") +
                           kFields + " }";
  const std::string create = std::string(
                                 "mutation CreateTicket($input: CreateSupportTicketInput!) { "
                                 "createSupportTicket(createSupportTicketInput: $input) ") +
                             kFields + " }";
  const std::string update = std::string(
                                 "mutation UpdateTicket($input: UpdateSupportTicketInput!) { "
                                 "updateSupportTicket(updateSupportTicketInput: $input) ") +
                             kFields + " }";
  const std::string del =
      "mutation DeleteSupportTicket($ticketId: String!) { deleteSupportTicket(ticketId: $ticketId) { message } }";

  // The call is reduced to a bool so that operations with different result types fit one function
  // type.
  struct Case {
    const char* name;
    std::string answer;
    std::function<bool()> call;
    std::string query;
    std::optional<json::Value> variables;
  };
  // Two fields suffice although the documents select nine: a ticket keeps what arrives and
  // requires no particular member.
  const std::string ticket = R"({"id":"42","title":"t"})";
  const Case cases[] = {
      {"list without filters sends no variables", data(R"({"supportTickets":[]})"),
       [&] { return tickets.ListTickets(ctx, std::nullopt, std::nullopt, std::nullopt).has_value(); }, list,
       std::nullopt},
      {"list with status and a zero limit", data(R"({"supportTickets":[]})"),
       [&] { return tickets.ListTickets(ctx, "Open", std::nullopt, 0).has_value(); }, list,
       json::Value{{"status", "Open"}, {"limit", 0}}},
      {"list with empty texts still sends them", data(R"({"supportTickets":[]})"),
       [&] { return tickets.ListTickets(ctx, "", "", 5).has_value(); }, list,
       json::Value{{"status", ""}, {"priority", ""}, {"limit", 5}}},
      {"get lists without filters", data(R"({"supportTickets":[]})"),
       [&] { return tickets.GetTicket(ctx, "42").has_value(); }, list, std::nullopt},
      {"create sends its three fields as given", data(R"({"createSupportTicket":)" + ticket + "}"),
       [&] { return tickets.CreateTicket(ctx, "t", "d", "").has_value(); }, create,
       json::Value{{"input", {{"title", "t"}, {"description", "d"}, {"priority", ""}}}}},
      {"update sends only the fields given", data(R"({"updateSupportTicket":)" + ticket + "}"),
       [&] { return tickets.UpdateTicket(ctx, "42", {.Status = "Closed"}).has_value(); }, update,
       json::Value{{"input", {{"ticketId", "42"}, {"status", "Closed"}}}}},
      {"update with every field", data(R"({"updateSupportTicket":)" + ticket + "}"),
       [&] {
         // All four optional fields are given, so together with the id the input has five members.
         return tickets
             .UpdateTicket(ctx, "42", {.Title = "a", .Description = "b", .Status = "InProgress", .Priority = "High"})
             .has_value();
       },
       update,
       json::Value{{"input",
                    {{"ticketId", "42"},
                     {"title", "a"},
                     {"description", "b"},
                     {"status", "InProgress"},
                     {"priority", "High"}}}}},
      {"delete", data(R"({"deleteSupportTicket":{"message":"ok"}})"),
       [&] { return tickets.DeleteTicket(ctx, "7").has_value(); }, del, json::Value{{"ticketId", "7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the call, as the operation reads its reply at once; LastSent afterwards picks up
    // the request that this case made.
    Answers(c.answer);
    EXPECT_TRUE(c.call());
    Sent s = LastSent();
    EXPECT_EQ(s.query, c.query);
    // Compares optionals: nullopt matches only a request that had no variables member, so sending
    // an empty object would fail the cases without filters.
    EXPECT_EQ(s.variables, c.variables);
  }
}

// Shows what a list tolerates: elements of the wrong kind are passed over, and an answer without a
// proper list is an empty success.
TEST_F(SupportTicketTest, ListKeepsTheObjectsOfAList) {
  SDK tickets = NewSDK(settings, persona);
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> ids;
  };
  // In the first case six elements leave two tickets. The object inside the nested array, id 3, is
  // not picked up, because only direct elements count.
  const Case cases[] = {
      {"objects in order, others dropped",
       data(R"({"supportTickets":[{"id":"1"},"x",null,{"id":"2"},[{"id":"3"}],7]})"),
       {"1", "2"}},
      {"null", data(R"({"supportTickets":null})"), {}},
      {"missing", data(R"({"other":[]})"), {}},
      {"not a list", data(R"({"supportTickets":{"id":"1"}})"), {}},
      {"null data", data("null"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers(c.answer);
    auto got = tickets.ListTickets(ctx, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << got.error().Text();
    std::vector<std::string> ids;
    // at() throws when the member is missing, so the objects in the cases that should be kept need
    // a text id.
    for (const auto& t : *got) ids.push_back(t.at("id").get<std::string>());
    EXPECT_EQ(ids, c.ids);
  }
}

// A ticket is neither cut down to the selected fields nor cleared of nulls: "extra" was not asked
// for and "assignedTo" is null, and both must survive.
TEST_F(SupportTicketTest, TicketsKeepWhatTheServerSent) {
  SDK tickets = NewSDK(settings, persona);
  Answers(data(R"({"supportTickets":[{"id":"1","assignedTo":null,"priority":"Low","extra":{"a":[1]}}]})"));
  auto got = tickets.ListTickets(ctx, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  // The nested braces {{"a", {1}}} stand for the object {"a":[1]}, matching the extra member
  // above.
  const Ticket want{{"id", "1"}, {"assignedTo", nullptr}, {"priority", "Low"}, {"extra", {{"a", {1}}}}};
  EXPECT_EQ(got->front(), want);
}

TEST_F(SupportTicketTest, GetFindsTheTicketWhoseIdIsThatText) {
  SDK tickets = NewSDK(settings, persona);
  // Mixes the awkward neighbours into one list: a numeric id, a ticket without an id, and two
  // tickets sharing the id "42".
  const std::string list = data(R"({"supportTickets":[{"id":41,"title":"number"},{"title":"no id"},)"
                                R"({"id":"42","title":"found"},{"id":"42","title":"later"}]})");
  Answers(list);
  auto found = tickets.GetTicket(ctx, "42");
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_TRUE(found->has_value());
  // The title tells the two matches apart: the earlier one has to be returned.
  EXPECT_EQ((**found).at("title"), "found");

  // Three misses that must be successes holding nullopt: 41 exists only as a number, 43 is not
  // there, and the empty text must not match the ticket without an id.
  for (const char* id : {"41", "43", ""}) {
    SCOPED_TRACE(id);
    Answers(list);
    auto none = tickets.GetTicket(ctx, id);
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_FALSE(none->has_value());
  }

  Answers(R"({"errors":[{"message":"boom"}]})");
  auto failed = tickets.GetTicket(ctx, "42");
  ASSERT_FALSE(failed);
  // The prefix is that of the list operation and appears once, as GetTicket passes the error on
  // unchanged.
  EXPECT_EQ(failed.error().Text(), "listing tickets: GraphQL errors: [boom]");
}

TEST_F(SupportTicketTest, CreateAndUpdateNeedATicketInTheAnswer) {
  SDK tickets = NewSDK(settings, persona);
  struct Case {
    std::string result;  // the result member's JSON text, or empty when missing
    bool ok;
  };
  // The line runs between object and everything else: "{}" is accepted as a ticket without fields,
  // while a missing member, null, an array and a text are refused.
  const Case cases[] = {
      {R"({"id":"9","title":"t"})", true}, {"{}", true}, {"", false}, {"null", false}, {"[]", false}, {R"("9")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result.empty() ? "(missing)" : c.result);
    // The answer is set anew for each operation because each looks for a result member of its own
    // name. An empty result stands for data without that member.
    Answers(data(c.result.empty() ? "{}" : R"({"createSupportTicket":)" + c.result + "}"));
    auto created = tickets.CreateTicket(ctx, "t", "d", "Medium");
    Answers(data(c.result.empty() ? "{}" : R"({"updateSupportTicket":)" + c.result + "}"));
    auto updated = tickets.UpdateTicket(ctx, "9", {.Title = "t"});
    // ASSERTs, since the branches below dereference the value or read the error, and only one of
    // the two exists.
    ASSERT_EQ(created.has_value(), c.ok);
    ASSERT_EQ(updated.has_value(), c.ok);
    if (c.ok) {
      auto want = json::Parse(c.result);
      ASSERT_TRUE(want);
      // Turning the Ticket map back into a JSON object lets the whole content be compared with the
      // text that was served.
      EXPECT_EQ(json::Value(*created), *want);
      EXPECT_EQ(json::Value(*updated), *want);
    } else {
      EXPECT_EQ(created.error().Text(), "unexpected createSupportTicket response");
      EXPECT_EQ(updated.error().Text(), "unexpected updateSupportTicket response");
    }
  }
}

// An empty data object, a null result and null data are all successes: what counts is that the
// request itself did not fail.
TEST_F(SupportTicketTest, DeleteDoesNotReadTheAnswer) {
  SDK tickets = NewSDK(settings, persona);
  for (const std::string& answer : {data("{}"), data(R"({"deleteSupportTicket":null})"), data("null")}) {
    SCOPED_TRACE(answer);
    Answers(answer);
    auto got = tickets.DeleteTicket(ctx, "7");
    EXPECT_TRUE(got) << got.error().Text();
  }
}

// Checks the full error text, from the operation's prefix down to the cause, for GraphQL errors
// under status 200 and for an HTTP failure.
TEST_F(SupportTicketTest, FailuresAreWrappedPerOperation) {
  SDK tickets = NewSDK(settings, persona);
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::function<Status()> call;
    std::string want;
  };
  // Drops the value and keeps the error, so results of different types fit the Status that a
  // case's call returns. Delete needs no such step.
  auto status = [](auto r) -> Status {
    if (!r) return Fail(r.error());
    return {};
  };
  // Several GraphQL messages are joined by a blank inside the brackets, "a" and "b" giving [a b];
  // a server error carries the status and the body instead.
  const Case cases[] = {
      {"list, GraphQL errors", R"({"errors":[{"message":"a"},{"message":"b"}]})", 200,
       [&] { return status(tickets.ListTickets(ctx, std::nullopt, std::nullopt, std::nullopt)); },
       "listing tickets: GraphQL errors: [a b]"},
      {"create, server error", "oops", 500, [&] { return status(tickets.CreateTicket(ctx, "t", "d", "Low")); },
       "creating ticket: GraphQL server error: HTTP 500: oops"},
      {"update, GraphQL errors", R"({"errors":[{"message":"denied"}]})", 200,
       [&] { return status(tickets.UpdateTicket(ctx, "42", {.Status = "Closed"})); },
       "updating ticket: GraphQL errors: [denied]"},
      {"delete, GraphQL errors", R"({"errors":[{"message":"no such ticket"}]})", 200,
       [&] { return tickets.DeleteTicket(ctx, "7"); }, "deleting ticket 7: GraphQL errors: [no such ticket]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers(c.answer, c.status);
    auto got = c.call();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }

  // Status 200 with a body that is not JSON. Only the beginning is compared, as the rest is the
  // parser's wording.
  Answers("not json");
  auto garbled = tickets.ListTickets(ctx, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().Text().starts_with("listing tickets: parsing GraphQL response: "))
      << garbled.error().Text();
}

// The text alone would not show whether wrapping kept the cause. IsAuthenticationError has to
// recognise the 401 beneath the "listing tickets" prefix, so callers can react to the kind of
// error and not its wording.
TEST_F(SupportTicketTest, TheCauseStaysInTheChain) {
  SDK tickets = NewSDK(settings, persona);
  Answers("denied", 401);
  auto got = tickets.ListTickets(ctx, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "listing tickets: authentication failed: HTTP 401");
  EXPECT_TRUE(corvaneerr::IsAuthenticationError(got.error()));
}

// Building the SDK without a persona works; the operation is what fails, with its usual prefix.
TEST_F(SupportTicketTest, NotSignedInSendsNothing) {
  SDK tickets = NewSDK(settings, nullptr);
  auto got = tickets.DeleteTicket(ctx, "7");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "deleting ticket 7: no authentication persona provided");
  // The count is for this test alone, as gtest builds a fresh fixture per test; zero shows that
  // the missing persona is noticed before anything is sent.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::supportticket
