/*
 * Thin handles that turn typed calls into requests on a shared Client. The factories at the end
 * take the Client by reference and store its address, so a handle owns nothing, is cheap to copy
 * and must not outlive its Client. List calls return a Listing that covers the pages, calls for
 * one record return an Expected, and deletes return only a Status. The handles keep nothing
 * between calls: team, namespace and paging choices travel as arguments.
 */
#pragma once
// Development services of a cluster: workspace kinds, workspaces, user
// services and Kubeflow Pipelines (pipelines, experiments, runs, recurring
// runs, artifacts).

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"

namespace zrk::develop {

using tarnwell::Client;
using tarnwell::Scope;

// An empty team falls back to the client's own. With client team "t1", List(ctx, "") asks for
// team=t1, while Get with "a" asks for team=a.
struct WorkspaceKinds {
  Client* c;
  tarnwell::Listing<tarnwellapi::WorkspaceKindResponse> List(const Context& ctx, const std::string& team) const;
  Expected<tarnwellapi::WorkspaceKindResponse> Get(const Context& ctx, const std::string& name,
                                                   const std::string& team) const;
  Expected<tarnwellapi::WorkspaceKindResponse> Create(const Context& ctx, const std::string& team,
                                                      const tarnwellapi::WorkspaceKindRequest& req) const;
  Expected<tarnwellapi::WorkspaceKindResponse> Replace(const Context& ctx, const std::string& name,
                                                       const std::string& team,
                                                       const tarnwellapi::WorkspaceKindRequest& req) const;
  // Takes no team, unlike the other calls here: the request goes out without a query even when the
  // client has a default team.
  Status Delete(const Context& ctx, const std::string& name) const;
};

// A field left empty adds no parameter, except that Team falls back to the client's. With client
// team "t1" and only Workload "w1" set, the query is workload=w1&team=t1, repeated on later pages.
struct UserServiceFilter {
  std::string Team{};
  std::string Workload{};
  std::string ClusterID{};
};

struct UserServices {
  Client* c;
  tarnwell::Listing<tarnwellapi::ServiceResponse> List(const Context& ctx, UserServiceFilter f) const;
  // Addressed by workload first and uid second, as in /user-service/w1/u1. Both are plain strings,
  // so swapped arguments compile and name another path. No team is sent.
  Expected<tarnwellapi::ServiceResponse> Get(const Context& ctx, const std::string& workload,
                                             const std::string& uid) const;
  Expected<tarnwellapi::ServiceResponse> Create(const Context& ctx, const std::string& team,
                                                const tarnwellapi::ServiceCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& workload, const std::string& uid) const;
};

struct Workspaces {
  Client* c;
  // An empty Namespace in the scope leaves the parameter out; it is not sent blank.
  tarnwell::Listing<tarnwellapi::WorkspaceResponse> List(const Context& ctx, Scope s) const;
  Expected<tarnwellapi::WorkspaceResponse> Get(const Context& ctx, const std::string& uid, Scope s) const;
  // Only the scope's team is sent; the request names the namespace.
  Expected<tarnwellapi::WorkspaceResponse> Create(const Context& ctx, Scope s,
                                                  const tarnwellapi::WorkspaceRequest& req) const;
  // Unlike in Create, the scope's namespace counts here: Team "a" with Namespace "n" sends
  // namespace=n&team=a.
  Status Delete(const Context& ctx, const std::string& uid, Scope s) const;
};

// Give the sort and filter text unescaped. It is encoded on the way out, "name desc" as name+desc
// and "a&b" as a%26b, so text escaped beforehand would be encoded twice.
struct PipelineListOptions {
  std::string Team{};
  // A negative value is not treated like 0: -1 goes out as page_size=-1.
  std::int64_t PageSize = 0;  // 0: the server's default
  std::string SortBy{};
  std::string Filter{};
};

// Because the other options sit in a base class, a designated initialiser cannot name them; assign
// them one by one. Passing this type to a List that takes PipelineListOptions compiles, but slices
// ExperimentID off.
struct PipelineRunListOptions : PipelineListOptions {
  std::string ExperimentID;
};

struct Pipelines {
  Client* c;
  tarnwell::Listing<tarnwellapi::KfpPipelineResponse> List(const Context& ctx, PipelineListOptions o) const;
  Expected<tarnwellapi::KfpPipelineResponse> Get(const Context& ctx, const std::string& id,
                                                 const std::string& team) const;
  Expected<tarnwellapi::KfpPipelineResponse> Create(const Context& ctx,
                                                    const tarnwellapi::KfpPipelineCreateRequest& req,
                                                    const std::string& team) const;
  Status Delete(const Context& ctx, const std::string& id, const std::string& team) const;
  // Takes a bare page size because this request has no sort or filter. With 0 no page_size is
  // sent, and an empty team uses the client's.
  tarnwell::Listing<tarnwellapi::KfpPipelineVersionResponse> Versions(const Context& ctx, const std::string& id,
                                                                      const std::string& team,
                                                                      std::int64_t pageSize) const;
};

struct PipelineExperiments {
  Client* c;
  tarnwell::Listing<tarnwellapi::KfpExperimentResponse> List(const Context& ctx, PipelineListOptions o) const;
  Expected<tarnwellapi::KfpExperimentResponse> Get(const Context& ctx, const std::string& id,
                                                   const std::string& team) const;
  Expected<tarnwellapi::KfpExperimentResponse> Create(const Context& ctx,
                                                      const tarnwellapi::KfpExperimentCreateRequest& req,
                                                      const std::string& team) const;
  // Archive and Unarchive are POSTs without a body to a path below the experiment, such as
  // /kfp/experiments/e1/archive.
  Expected<tarnwellapi::KfpExperimentResponse> Archive(const Context& ctx, const std::string& id,
                                                       const std::string& team) const;
  Expected<tarnwellapi::KfpExperimentResponse> Unarchive(const Context& ctx, const std::string& id,
                                                         const std::string& team) const;
};

struct PipelineRuns {
  Client* c;
  tarnwell::Listing<tarnwellapi::KfpRunResponse> List(const Context& ctx, PipelineRunListOptions o) const;
  Expected<tarnwellapi::KfpRunResponse> Get(const Context& ctx, const std::string& id, const std::string& team) const;
  Expected<tarnwellapi::KfpRunResponse> Create(const Context& ctx, const tarnwellapi::KfpRunCreateRequest& req,
                                               const std::string& team) const;
  Status Delete(const Context& ctx, const std::string& id, const std::string& team) const;
  // Terminate and Retry are bodiless POSTs too, and return the run decoded from the answer.
  Expected<tarnwellapi::KfpRunResponse> Terminate(const Context& ctx, const std::string& id,
                                                  const std::string& team) const;
  Expected<tarnwellapi::KfpRunResponse> Retry(const Context& ctx, const std::string& id, const std::string& team) const;
};

struct PipelineRecurringRuns {
  Client* c;
  // Takes the plain options, so this listing has no filter by experiment.
  tarnwell::Listing<tarnwellapi::KfpRecurringRunResponse> List(const Context& ctx, PipelineListOptions o) const;
  Expected<tarnwellapi::KfpRecurringRunResponse> Get(const Context& ctx, const std::string& id,
                                                     const std::string& team) const;
  Expected<tarnwellapi::KfpRecurringRunResponse> Create(const Context& ctx,
                                                        const tarnwellapi::KfpRecurringRunCreateRequest& req,
                                                        const std::string& team) const;
  Status Delete(const Context& ctx, const std::string& id, const std::string& team) const;
};

struct PipelineArtifacts {
  Client* c;
  tarnwell::Listing<tarnwellapi::KfpArtifactResponse> List(const Context& ctx, PipelineListOptions o) const;
  Expected<tarnwellapi::KfpArtifactResponse> Get(const Context& ctx, const std::string& id,
                                                 const std::string& team) const;
};

// The braces fill the handle's single member, so a new member placed before c would break these
// factories. The pointer has no default, so a handle built by hand must set it.
inline WorkspaceKinds NewWorkspaceKinds(Client& c) { return {&c}; }
inline UserServices NewUserServices(Client& c) { return {&c}; }
inline Workspaces NewWorkspaces(Client& c) { return {&c}; }
inline Pipelines NewPipelines(Client& c) { return {&c}; }
inline PipelineExperiments NewPipelineExperiments(Client& c) { return {&c}; }
inline PipelineRuns NewPipelineRuns(Client& c) { return {&c}; }
inline PipelineRecurringRuns NewPipelineRecurringRuns(Client& c) { return {&c}; }
inline PipelineArtifacts NewPipelineArtifacts(Client& c) { return {&c}; }

}  // namespace zrk::develop
