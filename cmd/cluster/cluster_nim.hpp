#pragma once
// cluster nim list|get|create|delete: NIM containers deployed from the
// cluster's NIM catalogue.

#include "cli/command.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::cmd {

// The create request: the always-sent members from their flags (defaults
// included), the optional ones only from flags given on the command line.
tarnwellapi::NimDeploymentCreateRequest nimCreateFromFlags(const cli::Command& cmd);

// The flags of create, on cmd, in their order.
void defineNimCreateFlags(cli::Command& cmd);

}  // namespace zrk::cmd
