#pragma once
// The partitions of `cluster slurm create --partition-specs`.

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::cmd {

// One partition per value, in order: a JSON object (a value that begins
// with "{" once trimmed) or NAME=COMPUTE_POOL split at the first "=".
Expected<std::vector<tarnwellapi::SlurmPartitionRequest>> parsePartitionSpecs(const std::vector<std::string>& specs);

}  // namespace zrk::cmd
