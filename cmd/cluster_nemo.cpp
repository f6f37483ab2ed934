/*
 * Adds no commands: the attach step ignores the root it is given.
 */
#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterNemoCommands(cli::Command& root) { (void)root; }

}  // namespace zrk::cmd
