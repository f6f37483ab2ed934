/*
 * Adds no commands: the attach step makes no use of root.
 */
#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterTrainingCommands(cli::Command& root) { (void)root; }

}  // namespace zrk::cmd
