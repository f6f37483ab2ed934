#pragma once
// cluster trainjob: the create request read from flags and the table forms
// of a job.

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "internal/output/value.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/training.hpp"

namespace zrk::cmd {

// Defines the flags of create; --cluster and --name are required.
void trainJobCreateFlags(cli::Command& cmd);

// The create request from the flags of create: members of optional flags
// only when given, sizing and trainer only when one of their members is.
Expected<tarnwellapi::TrainJobCreateRequest> trainJobCreateFromFlags(const cli::Command& cmd);

// One row of the list table: uid, name, namespace, phase, runtime,
// created_at, and compute_pool and nodes when the job has them.
output::Map trainJobRow(const tarnwellapi::TrainJobResponse& job);

// The row and owner, suspended, the per-node sizes, conditions and the
// dashboard address.
output::Map trainJobDetail(const tarnwellapi::TrainJobResponse& job);

}  // namespace zrk::cmd
