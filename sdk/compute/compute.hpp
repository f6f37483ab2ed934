/*
 * Declares three service structs, each no more than a pointer to a shared Client, along with the
 * options for listing and creating pools. A caller makes a service from a Client with the matching
 * New function and then calls its methods, which return a Listing or an Expected. The services
 * keep no state between calls, so they are cheap to copy and to make where needed. The Client is
 * not owned and has to outlive each service made from it.
 */
#pragma once
// Compute services of a cluster: compute pools (and the teams a pool is
// shared with), networks and Slurm clusters. Deployment actions answer a
// DeployResponse; one that reports failure is returned as an error.

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::compute {

using tarnwell::Client;

// Query filters for listing pools. A field left out of the initializer is empty: an empty Team
// means the client's team, while an empty Workload or ScopedTeam is not sent.
struct ComputePoolListOptions {
  std::string Team{};
  std::string Workload{};
  std::string ScopedTeam{};
};

// These go into the query, apart from the request body; with both empty no query is sent.
struct ComputePoolCreateOptions {
  std::string Team;      // sent as given: no fallback to the client's team
  std::string Workload;  // a Workload value, unchecked
};

// Pools are addressed by uid, where networks and Slurm clusters go by name. Only List, Get and
// Create can send a team.
struct ComputePools {
  // Must not be null: the methods use it without a check.
  Client* c;
  tarnwell::Listing<tarnwellapi::ComputePoolResponse> List(const Context& ctx, ComputePoolListOptions o) const;
  Expected<tarnwellapi::ComputePoolResponse> Get(const Context& ctx, const std::string& uid,
                                                 const std::string& team) const;
  Expected<tarnwellapi::ComputePoolResponse> Create(const Context& ctx, ComputePoolCreateOptions o,
                                                    const tarnwellapi::ComputePoolCreateRequest& req) const;
  Expected<tarnwellapi::ComputePoolResponse> Update(const Context& ctx, const std::string& uid,
                                                    const tarnwellapi::ComputePoolUpdateRequest& req) const;
  Expected<tarnwellapi::DeployResponse> Delete(const Context& ctx, const std::string& uid) const;
  Expected<tarnwellapi::ComputePoolResponse> AddSharedTeam(const Context& ctx, const std::string& uid,
                                                           const std::string& teamID) const;
  Expected<tarnwellapi::ComputePoolResponse> RemoveSharedTeam(const Context& ctx, const std::string& uid,
                                                              const std::string& teamID) const;
};

// Networks are the cluster's: no team is ever sent.
struct Networks {
  Client* c;
  tarnwell::Listing<tarnwellapi::NetworkResponse> List(const Context& ctx) const;
  Expected<tarnwellapi::NetworkResponse> Get(const Context& ctx, const std::string& name) const;
  Expected<tarnwellapi::NetworkResponse> Create(const Context& ctx, const tarnwellapi::NetworkRequest& req) const;
  Expected<tarnwellapi::NetworkResponse> Update(const Context& ctx, const std::string& name,
                                                const tarnwellapi::NetworkUpdateRequest& req) const;
  Expected<tarnwellapi::DeployResponse> Delete(const Context& ctx, const std::string& name) const;
};

// List and Create fall back to the client's team when theirs is empty; Get sends none.
struct SlurmClusters {
  Client* c;
  tarnwell::Listing<tarnwellapi::SlurmClusterResponse> List(const Context& ctx, const std::string& team) const;
  Expected<tarnwellapi::SlurmClusterResponse> Get(const Context& ctx, const std::string& name) const;
  Expected<tarnwellapi::DeployResponse> Create(const Context& ctx, const std::string& team,
                                               const tarnwellapi::SlurmClusterCreateRequest& req) const;
  Expected<tarnwellapi::DeployResponse> Update(const Context& ctx, const std::string& name,
                                               const tarnwellapi::SlurmClusterUpdateRequest& req) const;
  // Sends {"settings":{}}.
  Expected<tarnwellapi::DeployResponse> Delete(const Context& ctx, const std::string& name) const;
};

// Takes a reference, so a service made here never starts with a null client. The braces fill the
// struct by position, so c has to stay its first field.
inline ComputePools NewComputePools(Client& c) { return {&c}; }
inline Networks NewNetworks(Client& c) { return {&c}; }
inline SlurmClusters NewSlurmClusters(Client& c) { return {&c}; }

}  // namespace zrk::compute
