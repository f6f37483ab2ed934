/*
 * Kueue is a thin handle around a client pointer, made by New and cheap to copy. Single reads
 * return an Expected, while reads of several items return a Listing, whose All() gives the items
 * or the error. Filters travel as plain strings in which empty means "not set".
 */
#pragma once
// Read-only access to the Kueue queueing system of a cluster. No request
// carries a team: the Kueue operations take none.

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/kueue.hpp"

namespace zrk::kueue {

using tarnwell::Client;

// Both filters default to empty, so a caller can name just one, as in {.Cohort = "c"}, or pass {}
// for no filter.
struct ClusterQueueListOptions {
  std::string Cohort{};
  std::string Status{};
};

struct LocalQueueListOptions {
  std::string ClusterQueue;
  std::string Namespace;
};

struct Kueue {
  // Borrowed, not owned: the client must outlive this object and its copies.
  Client* c;
  Expected<tarnwellapi::KueueSystemStatus> Status(const Context& ctx) const;
  tarnwell::Listing<tarnwellapi::ClusterQueueResponse> ClusterQueues(const Context& ctx,
                                                                     ClusterQueueListOptions o) const;
  tarnwell::Listing<tarnwellapi::LocalQueueResponse> LocalQueues(const Context& ctx, LocalQueueListOptions o) const;
  tarnwell::Listing<tarnwellapi::LocalQueueResponse> NamespaceLocalQueues(const Context& ctx,
                                                                          const std::string& ns) const;
  // An empty state leaves the state filter out of the query; ns is part of the path.
  tarnwell::Listing<tarnwellapi::WorkloadResponse> Workloads(const Context& ctx, const std::string& ns,
                                                             const std::string& state) const;
  Expected<tarnwellapi::WorkloadResponse> Workload(const Context& ctx, const std::string& ns,
                                                   const std::string& name) const;
  tarnwell::Listing<tarnwellapi::WorkloadPodInfo> WorkloadPods(const Context& ctx, const std::string& ns,
                                                               const std::string& name) const;
  tarnwell::Listing<tarnwellapi::KueueEvent> WorkloadEvents(const Context& ctx, const std::string& ns,
                                                            const std::string& name) const;
};

// Takes a reference so that the stored pointer starts out non-null.
inline Kueue New(Client& c) { return {&c}; }

}  // namespace zrk::kueue
