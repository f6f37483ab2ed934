#pragma once
// cluster trainjob: the create request read from flags and the table forms
// of a job.

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "internal/output/value.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/training.hpp"

namespace zrk::cmd {

// The flags of create beside --cluster, as declared.
struct TrainJobCreateFlags {
  cli::StringFlag name, ns, runtime, runtimeKind, computePool;
  cli::IntFlag nodes;
  cli::StringFlag cpu, memory;
  cli::IntFlag gpusPerNode;
  cli::StringFlag sizePreset, configurationPreset;
  cli::StringArrayFlag command, arg, env;
  cli::IntFlag ttlAfterFinished;
};

// Declares the flags of create; --name is required.
TrainJobCreateFlags trainJobCreateFlags(cli::FlagSet& f);

// The create request from the flags of create: members of optional flags
// only when given, sizing and trainer only when one of their members is.
Expected<tarnwellapi::TrainJobCreateRequest> trainJobCreateFromFlags(const cli::Command& cmd,
                                                                     const TrainJobCreateFlags& flags);

// One row of the list table: uid, name, namespace, phase, runtime,
// created_at, and compute_pool and nodes when the job has them.
output::Map trainJobRow(const tarnwellapi::TrainJobResponse& job);

// The row and owner, suspended, the per-node sizes, conditions and the
// dashboard address.
output::Map trainJobDetail(const tarnwellapi::TrainJobResponse& job);

}  // namespace zrk::cmd
