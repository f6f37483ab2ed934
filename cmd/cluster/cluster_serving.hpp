#pragma once
// The serving families under `zrk cluster`: inference-endpoint, nim (with
// its integration) and dynamo, each handed the group its row made.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachInferenceEndpointCommands(cli::Command& group);
void attachNimCommands(cli::Command& group);
void attachDynamoCommands(cli::Command& group);
void attachNimIntegrationCommands(cli::Command& nim);  // nim integration

}  // namespace zrk::cmd
