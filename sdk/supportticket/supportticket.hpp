#pragma once
// Support tickets through the platform's GraphQL API on "/sos/graphql".
//
// Tickets are open maps: the documents select a fixed set of fields
// ("id", "title", "description", "status", "priority", "userEmail",
// "assignedTo", "createdAt", "updatedAt") and whatever comes back is kept
// as it is. Statuses ("Open", "InProgress", "Closed") and priorities ("Low",
// "Medium", "High", "Critical") are sent as given, never checked here.
//
//   supportticket::SDK tickets = supportticket::NewSDK(ctx.Settings, ctx.Persona);
//   auto open = tickets.ListTickets(cmdCtx, "Open", std::nullopt, std::nullopt);

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/elements.hpp"
#include "core/json/json.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/config/config.hpp"

namespace zrk::supportticket {

// One ticket: field name to value, as the server answered.
using Ticket = std::map<std::string, json::Value>;

// The fields of an update; an absent one is left out of the input object.
struct TicketChanges {
  std::optional<std::string> Title{};
  std::optional<std::string> Description{};
  std::optional<std::string> Status{};
  std::optional<std::string> Priority{};
};

// Holds no client: every operation makes its own GraphQL client from the
// settings and persona and sends one document.
class SDK {
 public:
  SDK(const config::Settings& settings, auth::PersonaPtr persona);

  // The tickets, filtered by what is given (an empty text or a zero limit
  // is still sent). An answer without a list gives no tickets; elements
  // that are not objects are dropped. Fails as "listing tickets: <cause>".
  Expected<std::vector<Ticket>> ListTickets(const Context& ctx, const std::optional<std::string>& status,
                                            const std::optional<std::string>& priority,
                                            const std::optional<int>& limit);
  // The same tickets, each handed on as it is read from the answer's text
  // (a ticket's object as the answer holds it).
  Expected<json::Elements<json::Value>> EachTicket(const Context& ctx, const std::optional<std::string>& status,
                                                   const std::optional<std::string>& priority,
                                                   const std::optional<int>& limit);

  // The ticket whose "id" is the text `ticketID` among those of an
  // unfiltered list; nullopt when there is none. List failures as they are.
  Expected<std::optional<Ticket>> GetTicket(const Context& ctx, const std::string& ticketID);

  // Title, description and priority are sent as given. Fails as "creating
  // ticket: <cause>", or "unexpected createSupportTicket response" when
  // the answer holds no ticket.
  Expected<Ticket> CreateTicket(const Context& ctx, const std::string& title, const std::string& description,
                                const std::string& priority);

  // Fails as "updating ticket: <cause>", or "unexpected
  // updateSupportTicket response" when the answer holds no ticket.
  Expected<Ticket> UpdateTicket(const Context& ctx, const std::string& ticketID, const TicketChanges& changes);

  // Fails as "deleting ticket <id>: <cause>"; the answer is not read.
  Status DeleteTicket(const Context& ctx, const std::string& ticketID);

 private:
  config::Settings settings_;
  auth::PersonaPtr persona_;
};

SDK NewSDK(const config::Settings& settings, auth::PersonaPtr persona);

}  // namespace zrk::supportticket
