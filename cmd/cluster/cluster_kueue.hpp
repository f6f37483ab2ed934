#pragma once
// The rows of the Kueue views: text cells, relative ages, wait durations and
// ClusterQueue quota summaries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time.hpp"
#include "internal/output/value.hpp"
#include "sdk/tarnwellapi/kueue.hpp"

namespace zrk::cmd {

// How long ago an RFC 3339 instant was, at `now`: "45s", "3m", "47h", "2d"
// (each unit cut, never rounded; "0s" for an instant ahead of now). An
// absent or empty text gives "", one that does not parse is returned as is.
std::string age(const std::optional<std::string>& timestamp, const Time& now = Time::Now());

// Whole seconds as "45s", "1m30s" or "26h3m4s"; negative ones get a "-".
std::string waitDuration(std::int64_t seconds);

// "cpu=64 memory=512Gi nvidia.com/gpu=8": every resource quota of every
// flavor of every group, in order, names sorted within a flavor.
std::string quotaSummary(const std::optional<std::vector<tarnwellapi::ResourceGroupSpec>>& groups);

// The text cells of a record's row in the table.
output::Map clusterQueueRow(const tarnwellapi::ClusterQueueResponse& q, const Time& now = Time::Now());
output::Map localQueueRow(const tarnwellapi::LocalQueueResponse& q, const Time& now = Time::Now());
output::Map workloadRow(const tarnwellapi::WorkloadResponse& w, const Time& now = Time::Now());
output::Map workloadPodRow(const tarnwellapi::WorkloadPodInfo& p, const Time& now = Time::Now());
output::Map workloadEventRow(const tarnwellapi::KueueEvent& e, const Time& now = Time::Now());

}  // namespace zrk::cmd
