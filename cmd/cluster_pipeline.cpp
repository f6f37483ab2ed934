/*
 * Adds no commands: the attach step leaves the root as it was.
 */
#include "cmd/commands.hpp"

namespace zrk::cmd {

void AttachClusterPipelineCommands(cli::Command& root) { (void)root; }

}  // namespace zrk::cmd
