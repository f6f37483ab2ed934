#pragma once
// cluster dynamo list|get|create|delete: Dynamo deployments for LLM
// serving, configured by the service from a search strategy, service-level
// targets and workload hints.

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::cmd {

// The create request: name, backend, search strategy and auto-apply always,
// everything else only from flags given on the command line. Fails only for
// a --request-rate outside the range of a 32-bit float.
Expected<tarnwellapi::DynamoDeploymentCreateRequest> dynamoCreateFromFlags(const cli::Command& cmd);

// The flags of create, on cmd, in their order.
void defineDynamoCreateFlags(cli::Command& cmd);

}  // namespace zrk::cmd
