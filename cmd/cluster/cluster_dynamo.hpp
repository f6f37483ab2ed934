#pragma once
// cluster dynamo list|get|create|delete: Dynamo deployments for LLM
// serving, configured by the service from a search strategy, service-level
// targets and workload hints.

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::cmd {

// The flags of create.
struct DynamoCreateFlags {
  cli::StringFlag name;
  cli::StringFlag model;
  cli::StringFlag backend;
  cli::StringFlag searchStrategy;
  cli::BoolFlag autoApply;
  cli::StringFlag ns;
  cli::IntFlag ttft;
  cli::IntFlag itl;
  cli::IntFlag isl;
  cli::IntFlag osl;
  cli::Float64Flag requestRate;
  cli::IntFlag concurrency;
  cli::StringFlag configurationPreset;
  cli::StringFlag computePool;
  cli::StringFlag frontendComputePool;
  cli::StringFlag routerMode;
};

// The create request: name, backend, search strategy and auto-apply always,
// everything else only from flags given on the command line. Fails only for
// a --request-rate outside the range of a 32-bit float.
Expected<tarnwellapi::DynamoDeploymentCreateRequest> dynamoCreateFromFlags(const cli::Command& cmd,
                                                                           const DynamoCreateFlags& flags);

// The flags of create, on cmd, in their order.
DynamoCreateFlags defineDynamoCreateFlags(cli::Command& cmd);

}  // namespace zrk::cmd
