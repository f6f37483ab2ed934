#pragma once
// What happens to a command's error before it is printed: tarnwell
// validation details spliced into the status line, the platform's
// several-teams refusal turned into a --team hint with team names, and the
// report on standard error (with the usage after a faulty command line).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "internal/output/sink.hpp"

namespace zrk::cmd {

// Team id -> team name of the signed-in user.
using TeamNames = std::map<std::string, std::string>;
using TeamNamesFunc = std::function<Expected<TeamNames>(const Context& ctx)>;

// Both rewrites; names may be empty (no lookup, bare ids). The refusal is
// looked for in the whole answer the error keeps, and the hint's list is
// cut as a server's text is (corvaneerr::Excerpt).
Error cliError(const Context& ctx, const Error& err, const TeamNamesFunc& names);

// The error with the validation details of a tarnwell APIError that has no
// message appended to its status line (cut by corvaneerr::Excerpt), or the
// same error.
Error validationError(const Error& err);

// A lister of the user's teams when the command has authenticated (Settings
// and Persona set), else none: no request is made for an unauthenticated
// command.
TeamNamesFunc teamNamesFor(const cli::Command& cmd);

// "Error: <text>\n" with the text's control characters but the line break
// shown as escapes (output::ShowControls), then the command's usage when the
// pre-run hook had not run (the command line itself was at fault). At debug
// level (--verbose) the LogMessage of each typed error in the chain is
// logged first, an answer's body cut to its OAuth error members, and then,
// when the line quotes a server's text cut, the error's text with that text
// whole (its corvaneerr::Quoted), escaped and written in pieces: no copy of
// it is made. Fails as the write to `w` does.
Status reportError(output::Sink& w, cli::Command* cmd, const Error& err, bool preRun);

// The list of teams in the platform's several-teams refusal (the text after
// "... to choose one of: " up to a double quote or a line end); none when
// the text holds no such refusal.
std::optional<std::string> findSeveralTeams(std::string_view text);
// The team id of one entry of that list ("id" or "id (remark)"); none when
// the entry has another shape.
std::optional<std::string> teamEntryID(std::string_view entry);

}  // namespace zrk::cmd
