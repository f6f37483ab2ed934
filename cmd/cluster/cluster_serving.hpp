#pragma once
// The serving families under `zrk cluster`: inference-endpoint, nim (with
// its integration) and dynamo.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachInferenceEndpointCommands(cli::Command& cluster);
void attachNimCommands(cli::Command& cluster);
void attachDynamoCommands(cli::Command& cluster);
void attachNimIntegrationCommands(cli::Command& nim);

}  // namespace zrk::cmd
