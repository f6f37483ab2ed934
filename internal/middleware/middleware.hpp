#pragma once
// Authentication of an invocation: the profile's settings, the signed-in
// user's persona (refreshed shortly before expiry and written back), the
// invocation's cluster-token cache and the --team value resolved to an id.
// Everything lands in the CliContext of the command being run.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace zrk::middleware {

// Payload of AttachPersona's failure when the profile has no session or its
// session has ended (as opposed to a fault such as an unreadable file).
struct NotSignedIn {};

// Settings = the stored settings of Profile.
Status AttachSettings(cli::Command& cmd);
// Tokens, persona, write-back, cluster-token cache and team id. A run ended
// meanwhile (Ctrl-C) fails with "sign-in check interrupted: <the context's
// error>", which is no NotSignedIn; so does a refresh that failed for want of
// an identity provider that answers ("the identity provider could not be
// reached: …", or the refresh's own text for one that went unanswered): the
// session may well be intact. A refused refresh, or tokens that cannot be
// refreshed, fail with "authentication expired: run 'zrk login' again: …".
Status AttachPersona(cli::Command& cmd);
// AttachSettings, then AttachPersona; handlers that talk to the platform
// call it first and return its error as their own.
Status RequireAuth(cli::Command& cmd);

// Writes the persona's token set to the profile's token files when a
// transport refreshed it since the middleware read or wrote them. Runs when
// the handler has returned, whatever its outcome; a failed write is ignored.
void SaveRefreshedTokens(cli::Command& cmd);

// A team of the user by name (case-insensitive), or none.
using TeamLookup = std::function<Expected<std::optional<json::Value>>(const Context& ctx, const std::string& name)>;

// An empty team or a team id (a UUID) as it is, without a lookup; a name is
// looked up and replaced by its team's id.
Expected<std::string> resolveTeam(const Context& ctx, const std::string& team, const TeamLookup& lookup);

// The shape of a team id: a UUID in either case.
bool isTeamID(std::string_view team);

}  // namespace zrk::middleware
