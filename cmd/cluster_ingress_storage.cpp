#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterIngressStorageCommands(cli::Command& root) { (void)root; }

}  // namespace zrk::cmd
