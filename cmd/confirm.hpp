#pragma once
// The y/N questions of the commands: which answers say yes, and asking one.
// Whether a flag skips the question, and what a "no" does, is each
// command's own.

#include <iosfwd>
#include <string_view>

#include "cli/command.hpp"
#include "core/base/error.hpp"

namespace zrk::cmd {

// Whether an answer says yes: "y" or "yes" in any case, the white space
// around it ignored.
bool confirmedAnswer(std::string_view answer);

// Writes `question` on standard output (a failed write fails as "writing
// output: ..."), reads one line of the command's input and says whether it
// is a yes.
Expected<bool> confirmed(const cli::Command& cmd, std::string_view question);

// Writes `question` on `out` as a notice (a failed write does not matter),
// reads one line of `in` and says whether it is a yes. Either may be absent:
// no input is no answer.
bool confirmed(std::ostream* out, std::istream* in, std::string_view question);

}  // namespace zrk::cmd
