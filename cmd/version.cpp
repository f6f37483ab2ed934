// version: the program's version text.

#include "cmd/commands.hpp"
#include "cmd/handler.hpp"
#include "cmd/root.hpp"
#include "internal/output/value.hpp"

namespace zrk::cmd {

std::string_view Version() { return ZRK_VERSION; }

namespace {

// A JSON formatter gets an object with the single key "version"; otherwise the bare text goes
// through writeOut, with a newline added so the output is one line.
Status runVersion(cli::Command& cmd, const cli::Args&) {
  auto f = Formatter(cmd);
  if (f.JSON) return f.RenderGet(output::Map{{"version", Version()}}, "Version");
  return writeOut(std::string(Version()) + "\n");
}

}  // namespace

void AttachVersionCommands(cli::Command& version) { version.run = runVersion; }

}  // namespace zrk::cmd
