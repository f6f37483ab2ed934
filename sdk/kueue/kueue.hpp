#pragma once
// Read-only access to the Kueue queueing system of a cluster. No request
// carries a team: the Kueue operations take none.

#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/kueue.hpp"

namespace zrk::kueue {

using tarnwell::Client;

struct ClusterQueueListOptions {
  std::string Cohort{};
  std::string Status{};
};

struct LocalQueueListOptions {
  std::string ClusterQueue;
  std::string Namespace;
};

struct Kueue {
  Client* c;
  Expected<tarnwellapi::KueueSystemStatus> Status(const Context& ctx) const;
  Expected<std::vector<tarnwellapi::ClusterQueueResponse>> ClusterQueues(const Context& ctx,
                                                                         ClusterQueueListOptions o) const;
  Expected<std::vector<tarnwellapi::LocalQueueResponse>> LocalQueues(const Context& ctx, LocalQueueListOptions o) const;
  Expected<std::vector<tarnwellapi::LocalQueueResponse>> NamespaceLocalQueues(const Context& ctx,
                                                                              const std::string& ns) const;
  Expected<std::vector<tarnwellapi::WorkloadResponse>> Workloads(const Context& ctx, const std::string& ns,
                                                                 const std::string& state) const;
  Expected<tarnwellapi::WorkloadResponse> Workload(const Context& ctx, const std::string& ns,
                                                   const std::string& name) const;
  Expected<std::vector<tarnwellapi::WorkloadPodInfo>> WorkloadPods(const Context& ctx, const std::string& ns,
                                                                   const std::string& name) const;
  Expected<std::vector<tarnwellapi::KueueEvent>> WorkloadEvents(const Context& ctx, const std::string& ns,
                                                                const std::string& name) const;
};

inline Kueue New(Client& c) { return {&c}; }

}  // namespace zrk::kueue
