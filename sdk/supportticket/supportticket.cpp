/*
 * Sends one fixed GraphQL document per ticket operation and turns the answer into Ticket maps. An
 * operation builds its variables, makes a client from the stored settings and persona, executes,
 * and wraps a failure with the name of the operation. Answers are then read with differing
 * strictness: a list without an array is simply empty, create and update insist on an object, and
 * delete looks at nothing. GetTicket has no document of its own and searches the result of
 * ListTickets.
 */
#include "sdk/supportticket/supportticket.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "sdk/client/answer.hpp"
#include "sdk/client/graphql.hpp"

namespace zrk::supportticket {
namespace {

constexpr const char* kPath = "/sos/graphql";

// The members that every ticket answer selects.
#define TICKET_FIELDS                                                                             \
  "    id\n    title\n    description\n    status\n    priority\n    userEmail\n    assignedTo\n" \
  "    createdAt\n    updatedAt\n"

// The raw strings and TICKET_FIELDS are adjacent literals that the compiler joins into one, so the
// macro must stay defined until the last document that uses it. ListTickets and EachTicket share
// this text.
constexpr const char* kListTicketsQuery = R"(query SupportTickets($status: String, $priority: String, $limit: Int) {
  supportTickets(status: $status, priority: $priority, limit: $limit) {
)" TICKET_FIELDS R"(  }
})";

// The whole input travels in the single variable $input, which is why the callers nest their
// fields under an "input" key.
constexpr const char* kCreateTicketMutation = R"(mutation CreateTicket($input: CreateSupportTicketInput!) {
  createSupportTicket(createSupportTicketInput: $input) {
)" TICKET_FIELDS R"(  }
})";

constexpr const char* kUpdateTicketMutation = R"(mutation UpdateTicket($input: UpdateSupportTicketInput!) {
  updateSupportTicket(updateSupportTicketInput: $input) {
)" TICKET_FIELDS R"(  }
})";

#undef TICKET_FIELDS

// Selects message because GraphQL requires a selection on a field of object type; DeleteTicket
// does not use it.
constexpr const char* kDeleteTicketMutation = R"(mutation DeleteSupportTicket($ticketId: String!) {
  deleteSupportTicket(ticketId: $ticketId) {
    message
  }
})";

// The answer is ours: its members are moved out, not copied; the map's own
// nodes, made anew, are charged as a decode's are.
Expected<Ticket> toTicket(json::Value& object) {
  // Charged before a node is made, so a refusal leaves the object untouched. An object with nine
  // members is charged nine entries.
  if (auto s = json::Charge(object.size() * json::kEntryBytes<Ticket::value_type>); !s) return Fail(s.error());
  Ticket t;
  // Keys are copied and values moved, which leaves the source object with emptied values; it must
  // not be read afterwards.
  for (auto& [k, v] : object.items()) t.emplace(k, std::move(v));
  return t;
}

}  // namespace

// A null persona is accepted here; it shows up as an error when an operation runs.
SDK::SDK(const config::Settings& settings, auth::PersonaPtr persona)
    : settings_(settings), persona_(std::move(persona)) {}

SDK NewSDK(const config::Settings& settings, auth::PersonaPtr persona) { return SDK(settings, std::move(persona)); }

namespace {

// The variables of the list query: the filters given.
json::Value listVars(const std::optional<std::string>& status, const std::optional<std::string>& priority,
                     const std::optional<int>& limit) {
  // Starts as an object so that it stays one without filters. An absent filter is left out rather
  // than sent as null: "Open", no priority and limit 0 give {"status":"Open","limit":0}.
  json::Value vars = json::Value::object();
  if (status) vars["status"] = *status;
  if (priority) vars["priority"] = *priority;
  if (limit) vars["limit"] = *limit;
  return vars;
}

}  // namespace

Expected<std::vector<Ticket>> SDK::ListTickets(const Context& ctx, const std::optional<std::string>& status,
                                               const std::optional<std::string>& priority,
                                               const std::optional<int>& limit) {
  const json::Value vars = listVars(status, priority, limit);

  auto gql = client::NewGraphQLClient(settings_, persona_, kPath);
  auto data = gql.Execute(ctx, kListTicketsQuery, vars);
  if (!data) return WrapFail("listing tickets", data.error());

  std::vector<Ticket> tickets;
  const json::Value* list = client::Member(*data, "supportTickets");
  // Covers a member that is missing, null or of another type: the result is empty, not an error.
  if (!list || !list->is_array()) return tickets;
  // Member hands out a pointer to const, but it points into data, a non-const local of this
  // function, so casting the const away and moving from the elements is allowed.
  for (auto& e : const_cast<json::Value&>(*list)) {
    if (!e.is_object()) continue;
    auto t = toTicket(e);
    if (!t) return WrapFail("decoding tickets", t.error());
    // Asked before push_back, so that the vector's growth is accounted for before it happens. A
    // refusal here gives up the tickets already gathered.
    if (auto s = json::RoomForOneMore(tickets); !s) return WrapFail("decoding tickets", s.error());
    tickets.push_back(*std::move(t));
  }
  return tickets;
}

Expected<json::Elements<json::Value>> SDK::EachTicket(const Context& ctx, const std::optional<std::string>& status,
                                                      const std::optional<std::string>& priority,
                                                      const std::optional<int>& limit) {
  const json::Value vars = listVars(status, priority, limit);

  auto gql = client::NewGraphQLClient(settings_, persona_, kPath);
  auto data = gql.ExecuteData(ctx, kListTicketsQuery, vars);
  if (!data) return WrapFail("listing tickets", data.error());
  // The data is moved into the call because this local is gone by the time the caller reads the
  // first ticket.
  return client::EachListedObject(std::move(*data), "supportTickets", "listing tickets");
}

Expected<std::optional<Ticket>> SDK::GetTicket(const Context& ctx, const std::string& ticketID) {
  // Fetches the full list and scans it here, so the cost grows with the number of tickets. The
  // error already begins with "listing tickets" and is passed on without a second prefix.
  auto tickets = ListTickets(ctx, std::nullopt, std::nullopt, std::nullopt);
  if (!tickets) return Fail(tickets.error());
  for (auto& t : *tickets) {
    auto id = t.find("id");
    // The type is checked before get_ref reads the value as text, so a numeric id 41 does not
    // match "41". With duplicate ids the first one wins.
    if (id != t.end() && id->second.is_string() && id->second.get_ref<const std::string&>() == ticketID) {
      return std::optional<Ticket>(std::move(t));
    }
  }
  return std::optional<Ticket>();
}

Expected<Ticket> SDK::CreateTicket(const Context& ctx, const std::string& title, const std::string& description,
                                   const std::string& priority) {
  json::Value input = json::Value::object();
  input["title"] = title;
  input["description"] = description;
  input["priority"] = priority;
  json::Value vars = json::Value::object();
  vars["input"] = std::move(input);

  auto gql = client::NewGraphQLClient(settings_, persona_, kPath);
  auto data = gql.Execute(ctx, kCreateTicketMutation, vars);
  if (!data) return WrapFail("creating ticket", data.error());
  const json::Value* ticket = client::ObjectMember(*data, "createSupportTicket");
  // A null, an array or a text in place of the ticket ends here; an empty object passes and gives
  // an empty Ticket.
  if (!ticket) return Fail(client::UnexpectedAnswer("createSupportTicket"));
  return toTicket(const_cast<json::Value&>(*ticket));  // the answer is ours
}

Expected<Ticket> SDK::UpdateTicket(const Context& ctx, const std::string& ticketID, const TicketChanges& changes) {
  json::Value input = json::Value::object();
  // The id is sent in any case, so a call without changes still posts {"ticketId":"42"} as its
  // input.
  input["ticketId"] = ticketID;
  if (changes.Title) input["title"] = *changes.Title;
  if (changes.Description) input["description"] = *changes.Description;
  if (changes.Status) input["status"] = *changes.Status;
  if (changes.Priority) input["priority"] = *changes.Priority;
  json::Value vars = json::Value::object();
  vars["input"] = std::move(input);

  auto gql = client::NewGraphQLClient(settings_, persona_, kPath);
  auto data = gql.Execute(ctx, kUpdateTicketMutation, vars);
  if (!data) return WrapFail("updating ticket", data.error());
  const json::Value* ticket = client::ObjectMember(*data, "updateSupportTicket");
  if (!ticket) return Fail(client::UnexpectedAnswer("updateSupportTicket"));
  return toTicket(const_cast<json::Value&>(*ticket));  // the answer is ours
}

Status SDK::DeleteTicket(const Context& ctx, const std::string& ticketID) {
  json::Value vars = json::Value::object();
  vars["ticketId"] = ticketID;

  auto gql = client::NewGraphQLClient(settings_, persona_, kPath);
  auto data = gql.Execute(ctx, kDeleteTicketMutation, vars);
  // Names the ticket in the error, which the other operations do not.
  if (!data) return WrapFail(fmt::format("deleting ticket {}", ticketID), data.error());
  return {};
}

}  // namespace zrk::supportticket
