/*
 * Handler helpers that derive everything from the command passed in and keep no state, so a
 * missing CliContext or context falls back to a default instead of failing.
 */
#include "cmd/handler.hpp"

#include "internal/clicontext/clicontext.hpp"
#include "internal/output/sink.hpp"

namespace zrk::cmd {

output::Formatter Formatter(const cli::Command& cmd) {
  const auto* ctx = clicontext::From(cmd);
  return output::Formatter{.JSON = ctx ? ctx->JSONOutput : false};
}

Context runContext(const cli::Command& cmd) { return cmd.Ctx().value_or(Context::Background()); }

Status writeOut(std::string_view text) {
  if (auto s = output::Stdout().Write(text); !s) return WrapFail("writing output", s.error());
  return {};
}

}  // namespace zrk::cmd
