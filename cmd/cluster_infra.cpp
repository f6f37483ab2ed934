#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterInfraCommands(cli::Command& root) { (void)root; }

}  // namespace zrk::cmd
