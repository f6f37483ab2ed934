// support-ticket list|get|create|update|delete: the user's support tickets.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "cmd/commands.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/json/value.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "sdk/supportticket/supportticket.hpp"

namespace zrk::cmd {

namespace {

// Lets a signed-in user list, read, open, change and delete support tickets through the
// supportticket SDK. Each handler starts with ticketService, which authenticates and builds the
// SDK from the context's settings and persona, then reads its flags, makes one service call and
// hands the result to the formatter. Empty text flags are turned into absent values by nonEmpty,
// so the service can tell "not given" from a value. Single tickets are converted to JSON objects
// by ticketValue before they are rendered. This constant is the heading shared by the handlers
// that render one ticket.
constexpr const char* kTicketKind = "Support Ticket";

// RequireAuth has to succeed first, because the context and its settings are dereferenced below
// without a null check. Handlers call this before they look at their flags, so a sign-in failure
// is reported ahead of a missing flag.
Expected<supportticket::SDK> ticketService(cli::Command& cmd) {
  if (auto s = middleware::RequireAuth(cmd); !s) return Fail(s.error());
  const auto* ctx = clicontext::From(cmd);
  return supportticket::NewSDK(*ctx->Settings, ctx->Persona);
}

// Copies the ticket's fields by key without naming them, so a field the service adds shows up in
// the output with no change here.
json::Value ticketValue(const supportticket::Ticket& t) {
  json::Value v = json::Value::object();
  for (const auto& [k, field] : t) v[k] = field;
  return v;
}

// A flag left out and a flag given as an empty string both become nullopt. The result is a copy of
// the flag's text, so it does not depend on the command's storage.
std::optional<std::string> nonEmpty(const cli::Command& cmd, std::string_view flag) {
  const std::string& v = cmd.GetString(flag);
  if (v.empty()) return std::nullopt;
  return v;
}

Status runTicketList(cli::Command& cmd, const cli::Args&) {
  auto svc = ticketService(cmd);
  if (!svc) return Fail(svc.error());
  std::optional<int> limit;
  // Changed is tested instead of the value because 0 is the flag's default. Without --limit the
  // service gets nullopt, while --limit 0 passes 0 on.
  if (cmd.Changed("limit")) limit = cmd.GetInt("limit");
  auto tickets = svc->EachTicket(runContext(cmd), nonEmpty(cmd, "status"), nonEmpty(cmd, "priority"), limit);
  if (!tickets) return Fail(tickets.error());
  // The tickets are moved, so the local result must not be used after this call. The list gives
  // the columns in order.
  return Formatter(cmd).RenderList(std::move(*tickets), "Support Tickets",
                                   {"id", "title", "status", "priority", "userEmail", "createdAt"});
}

Status runTicketGet(cli::Command& cmd, const cli::Args& args) {
  auto svc = ticketService(cmd);
  if (!svc) return Fail(svc.error());
  auto ticket = svc->GetTicket(runContext(cmd), args[0]);
  if (!ticket) return Fail(ticket.error());
  // There are two layers to unwrap. The outer one was checked above and holds a failed call, the
  // inner one is empty when the call worked but found no ticket with this ID.
  if (!*ticket) return Failf("support ticket {} not found", gostr::Quote(args[0]));
  return Formatter(cmd).RenderGet(ticketValue(**ticket), kTicketKind);
}

// Title and description are checked here, not by the flag declarations, so an incomplete ticket is
// turned down before a request is made.
Status runTicketCreate(cli::Command& cmd, const cli::Args&) {
  auto svc = ticketService(cmd);
  if (!svc) return Fail(svc.error());
  const std::string& title = cmd.GetString("title");
  const std::string& description = cmd.GetString("description");
  if (title.empty()) return Fail("--title is required");
  if (description.empty()) return Fail("--description is required");
  // The default priority is filled in on this side. Leaving out --priority, or passing it empty,
  // sends "Medium".
  const std::string priority = nonEmpty(cmd, "priority").value_or("Medium");
  auto ticket = svc->CreateTicket(runContext(cmd), title, description, priority);
  if (!ticket) return Fail(ticket.error());
  return Formatter(cmd).RenderCreate(ticketValue(*ticket), kTicketKind,
                                     fmt::format("Support ticket '{}' created", title));
}

// Fields that were not given stay nullopt in the change set. With --status Closed alone, Status
// holds "Closed" and the other three are absent. As nonEmpty drops empty text, an empty
// --description counts as not given and does not clear the field.
Status runTicketUpdate(cli::Command& cmd, const cli::Args& args) {
  auto svc = ticketService(cmd);
  if (!svc) return Fail(svc.error());
  const supportticket::TicketChanges changes{
      .Title = nonEmpty(cmd, "title"),
      .Description = nonEmpty(cmd, "description"),
      .Status = nonEmpty(cmd, "status"),
      .Priority = nonEmpty(cmd, "priority"),
  };
  // An update with nothing in it ends here without a request.
  if (!changes.Title && !changes.Description && !changes.Status && !changes.Priority)
    return Fail("at least one of --title, --description, --status, or --priority is required");
  auto ticket = svc->UpdateTicket(runContext(cmd), args[0], changes);
  if (!ticket) return Fail(ticket.error());
  return Formatter(cmd).RenderUpdate(ticketValue(*ticket), kTicketKind,
                                     fmt::format("Support ticket '{}' updated", args[0]));
}

Status runTicketDelete(cli::Command& cmd, const cli::Args& args) {
  auto svc = ticketService(cmd);
  if (!svc) return Fail(svc.error());
  // The failed status is passed on unchanged, and the deletion message is rendered after the
  // service has confirmed.
  if (auto s = svc->DeleteTicket(runContext(cmd), args[0]); !s) return s;
  return Formatter(cmd).RenderDelete(kTicketKind, fmt::format("Support ticket '{}' deleted", args[0]));
}

}  // namespace

// Each command that reads args[0] declares Exactly(1), and the handlers index without checking the
// size themselves. Keep the two in step when adding a command.
void AttachSupportTicketCommands(cli::Command& group) {
  auto& list = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List support tickets",
      .run = runTicketList,
  }));
  // The status and priority names live in the help text, and the handlers pass on what was typed.
  // A new name on the platform needs a change to these strings but not to the handlers.
  list.Flags().String("status", 0, "", "filter by status (Open, InProgress, Closed)");
  list.Flags().String("priority", 0, "", "filter by priority (Low, Medium, High, Critical)");
  // The default of 0 is not sent, since runTicketList looks at whether the flag was typed.
  list.Flags().Int("limit", 'l', 0, "maximum number of tickets to return");
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get <ticket-id>",
      .shortHelp = "Get a support ticket by ID",
      .args = cli::ArgCheck::Exactly(1),
      .run = runTicketGet,
  }));
  auto& create = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "create",
      .shortHelp = "Create a new support ticket",
      .run = runTicketCreate,
  }));
  // "required" is wording for the user, and the test itself is in runTicketCreate.
  create.Flags().String("title", 't', "", "ticket title (required)");
  create.Flags().String("description", 'd', "", "ticket description (required)");
  create.Flags().String("priority", 0, "", "ticket priority (Low, Medium, High, Critical)");
  auto& update = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "update <ticket-id>",
      .shortHelp = "Update a support ticket",
      .args = cli::ArgCheck::Exactly(1),
      .run = runTicketUpdate,
  }));
  update.Flags().String("title", 0, "", "new title");
  update.Flags().String("description", 0, "", "new description");
  update.Flags().String("status", 0, "", "new status (Open, InProgress, Closed)");
  update.Flags().String("priority", 0, "", "new priority (Low, Medium, High, Critical)");
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "delete <ticket-id>",
      .shortHelp = "Delete a support ticket",
      .args = cli::ArgCheck::Exactly(1),
      .run = runTicketDelete,
  }));
}

}  // namespace zrk::cmd
