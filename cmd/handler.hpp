#pragma once
// What every command's handler uses: the formatter of its results, the
// context of the invocation and plain output. Families include this, not
// the tree (cmd/root.hpp).

#include <string_view>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "internal/output/output.hpp"

namespace zrk::cmd {

// The formatter for the command's results: JSON when its CliContext says
// so, a table formatter when it holds none. A new one each call.
output::Formatter Formatter(const cli::Command& cmd);

// The context of the invocation (Background when none is set).
Context runContext(const cli::Command& cmd);

// Writes text as it is on standard output; fails with "writing output: ..."
// as the formatter does.
Status writeOut(std::string_view text);

}  // namespace zrk::cmd
