/*
 * Adds no commands: the attach step does nothing with its root.
 */
#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterServingCommands(cli::Command& root) { (void)root; }

}  // namespace zrk::cmd
