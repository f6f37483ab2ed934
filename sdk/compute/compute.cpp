/*
 * Turns calls on three small service structs into requests through the client they point to, and
 * the replies into typed results or errors. A listing hands ListAll a client member function and
 * the query parameters, and the pages are fetched one by one. Other calls pass the client's reply
 * through Data, which yields the payload or an error. Where that payload is a DeployResponse,
 * Succeeded follows, since a refusal can arrive with HTTP status 200. What differs between methods
 * is mainly the team: some fall back to the client's own, some send only what the caller gave, and
 * some send none.
 */
#include "sdk/compute/compute.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::compute {

namespace api = tarnwellapi;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::nonEmpty;
using tarnwell::Succeeded;
using tarnwell::Teamed;

// Teamed takes o.Team, or the client's team when that is empty. With client team "t1", Workload
// "train" and ScopedTeam "s", each page is asked for with workload=train&scoped_team=s&team=t1,
// and only the page number changes.
tarnwell::Listing<api::ComputePoolResponse> ComputePools::List(const Context& ctx, ComputePoolListOptions o) const {
  auto p = Teamed<api::ComputePoolsListParams>(*c, o.Team);
  // nonEmpty leaves the parameter unset for an empty string, so an unused filter is absent from
  // the query instead of being sent blank.
  p.Workload = nonEmpty(o.Workload);
  p.ScopedTeam = nonEmpty(o.ScopedTeam);
  return ListAll<api::ComputePoolResponse>(ctx, *c, &Client::ComputePoolsListEachWithResponse, std::move(p));
}

// An empty team means the client's: uid "p1" with client team "t1" requests
// /compute-pools/p1?team=t1.
Expected<api::ComputePoolResponse> ComputePools::Get(const Context& ctx, const std::string& uid,
                                                     const std::string& team) const {
  auto p = Teamed<api::ComputePoolsGetParams>(*c, team);
  return Data<api::ComputePoolResponse>(c->ComputePoolsGetWithResponse(ctx, uid, &p));
}

Expected<api::ComputePoolResponse> ComputePools::Create(const Context& ctx, ComputePoolCreateOptions o,
                                                        const api::ComputePoolCreateRequest& req) const {
  // Built by hand and not with Teamed, which would slip the client's team into a create that named
  // none.
  api::ComputePoolsCreateParams p;
  p.Team = nonEmpty(o.Team);
  // The guard keeps an empty text from becoming a Workload value that would be sent.
  if (!o.Workload.empty()) p.Workload = api::Workload(o.Workload);
  return Data<api::ComputePoolResponse>(c->ComputePoolsCreateWithResponse(ctx, &p, req));
}

Expected<api::ComputePoolResponse> ComputePools::Update(const Context& ctx, const std::string& uid,
                                                        const api::ComputePoolUpdateRequest& req) const {
  return Data<api::ComputePoolResponse>(c->ComputePoolsUpdateWithResponse(ctx, uid, req));
}

// A reply of success false with message "pool in use" comes back as the error "compute pool
// deletion failed: pool in use".
Expected<api::DeployResponse> ComputePools::Delete(const Context& ctx, const std::string& uid) const {
  return Succeeded(Data<api::DeployResponse>(c->ComputePoolsDeleteWithResponse(ctx, uid)),
                   "compute pool deletion failed");
}

// Sends a PUT on the pool's shared-teams path, ending in teamID; RemoveSharedTeam sends a DELETE
// on the same path. Both answer with a pool, not a DeployResponse, so Succeeded has no part here.
Expected<api::ComputePoolResponse> ComputePools::AddSharedTeam(const Context& ctx, const std::string& uid,
                                                               const std::string& teamID) const {
  return Data<api::ComputePoolResponse>(c->ComputePoolsAddSharedTeamWithResponse(ctx, uid, teamID));
}

Expected<api::ComputePoolResponse> ComputePools::RemoveSharedTeam(const Context& ctx, const std::string& uid,
                                                                  const std::string& teamID) const {
  return Data<api::ComputePoolResponse>(c->ComputePoolsRemoveSharedTeamWithResponse(ctx, uid, teamID));
}

// The parameters stay at their defaults, so the page number is all the query holds.
tarnwell::Listing<api::NetworkResponse> Networks::List(const Context& ctx) const {
  return ListAll<api::NetworkResponse>(ctx, *c, &Client::NetworkListEachWithResponse, api::NetworkListParams{});
}

Expected<api::NetworkResponse> Networks::Get(const Context& ctx, const std::string& name) const {
  return Data<api::NetworkResponse>(c->NetworkGetWithResponse(ctx, name));
}

Expected<api::NetworkResponse> Networks::Create(const Context& ctx, const api::NetworkRequest& req) const {
  return Data<api::NetworkResponse>(c->NetworkCreateWithResponse(ctx, req));
}

Expected<api::NetworkResponse> Networks::Update(const Context& ctx, const std::string& name,
                                                const api::NetworkUpdateRequest& req) const {
  return Data<api::NetworkResponse>(c->NetworkUpdateWithResponse(ctx, name, req));
}

Expected<api::DeployResponse> Networks::Delete(const Context& ctx, const std::string& name) const {
  return Succeeded(Data<api::DeployResponse>(c->NetworkDeleteWithResponse(ctx, name)), "network deletion failed");
}

// An empty team falls back to the client's, as for pools.
tarnwell::Listing<api::SlurmClusterResponse> SlurmClusters::List(const Context& ctx, const std::string& team) const {
  return ListAll<api::SlurmClusterResponse>(ctx, *c, &Client::SlurmClusterListEachWithResponse,
                                            Teamed<api::SlurmClusterListParams>(*c, team));
}

Expected<api::SlurmClusterResponse> SlurmClusters::Get(const Context& ctx, const std::string& name) const {
  // Left at its defaults: unlike List, Get adds no team even when the client has one.
  api::SlurmClusterGetParams p;
  return Data<api::SlurmClusterResponse>(c->SlurmClusterGetWithResponse(ctx, name, &p));
}

// The answer is the outcome of a deployment and not the cluster, so a caller who wants the cluster
// has to call Get.
Expected<api::DeployResponse> SlurmClusters::Create(const Context& ctx, const std::string& team,
                                                    const api::SlurmClusterCreateRequest& req) const {
  auto p = Teamed<api::SlurmClusterCreateParams>(*c, team);
  return Succeeded(Data<api::DeployResponse>(c->SlurmClusterCreateWithResponse(ctx, &p, req)),
                   "Slurm cluster creation failed");
}

Expected<api::DeployResponse> SlurmClusters::Update(const Context& ctx, const std::string& name,
                                                    const api::SlurmClusterUpdateRequest& req) const {
  api::SlurmClusterUpdateParams p;
  return Succeeded(Data<api::DeployResponse>(c->SlurmClusterUpdateWithResponse(ctx, name, &p, req)),
                   "Slurm cluster update failed");
}

Expected<api::DeployResponse> SlurmClusters::Delete(const Context& ctx, const std::string& name) const {
  api::SlurmClusterDeleteRequest req;
  // Gives the optional field an empty value, so that the body carries a settings object although
  // nothing is set in it.
  req.Settings.emplace();
  api::SlurmClusterDeleteParams p;
  return Succeeded(Data<api::DeployResponse>(c->SlurmClusterDeleteWithResponse(ctx, name, &p, req)),
                   "Slurm cluster deletion failed");
}

}  // namespace zrk::compute
