#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterWorkspaceCommands(cli::Command& root) { (void)root; }

}  // namespace zrk::cmd
