#include "sdk/develop/develop.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"

namespace zrk::develop {

namespace api = tarnwellapi;
using tarnwell::Check;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::nonEmpty;
using tarnwell::nonZero;
using tarnwell::Scoped;
using tarnwell::Teamed;

// ---- workspace kinds ----

tarnwell::Listing<api::WorkspaceKindResponse> WorkspaceKinds::List(const Context& ctx, const std::string& team) const {
  return ListAll<api::WorkspaceKindResponse>(ctx, *c, &Client::WorkspaceKindsListEachWithResponse,
                                             Teamed<api::WorkspaceKindsListParams>(*c, team));
}

Expected<api::WorkspaceKindResponse> WorkspaceKinds::Get(const Context& ctx, const std::string& name,
                                                         const std::string& team) const {
  auto p = Teamed<api::WorkspaceKindsGetParams>(*c, team);
  return Data<api::WorkspaceKindResponse>(c->WorkspaceKindsGetWithResponse(ctx, name, &p));
}

Expected<api::WorkspaceKindResponse> WorkspaceKinds::Create(const Context& ctx, const std::string& team,
                                                            const api::WorkspaceKindRequest& req) const {
  auto p = Teamed<api::WorkspaceKindsCreateParams>(*c, team);
  return Data<api::WorkspaceKindResponse>(c->WorkspaceKindsCreateWithResponse(ctx, &p, req));
}

Expected<api::WorkspaceKindResponse> WorkspaceKinds::Replace(const Context& ctx, const std::string& name,
                                                             const std::string& team,
                                                             const api::WorkspaceKindRequest& req) const {
  auto p = Teamed<api::WorkspaceKindsReplaceParams>(*c, team);
  return Data<api::WorkspaceKindResponse>(c->WorkspaceKindsReplaceWithResponse(ctx, name, &p, req));
}

Status WorkspaceKinds::Delete(const Context& ctx, const std::string& name) const {
  api::WorkspaceKindsDeleteParams p;
  return Check(c->WorkspaceKindsDeleteWithResponse(ctx, name, &p));
}

// ---- user services ----

tarnwell::Listing<api::ServiceResponse> UserServices::List(const Context& ctx, UserServiceFilter f) const {
  auto p = Teamed<api::UserServiceListParams>(*c, f.Team);
  p.Workload = nonEmpty(f.Workload);
  p.ClusterID = nonEmpty(f.ClusterID);
  return ListAll<api::ServiceResponse>(ctx, *c, &Client::UserServiceListEachWithResponse, std::move(p));
}

Expected<api::ServiceResponse> UserServices::Get(const Context& ctx, const std::string& workload,
                                                 const std::string& uid) const {
  api::UserServiceGetParams p;
  return Data<api::ServiceResponse>(c->UserServiceGetWithResponse(ctx, workload, uid, &p));
}

Expected<api::ServiceResponse> UserServices::Create(const Context& ctx, const std::string& team,
                                                    const api::ServiceCreateRequest& req) const {
  auto p = Teamed<api::UserServiceCreateParams>(*c, team);
  return Data<api::ServiceResponse>(c->UserServiceCreateWithResponse(ctx, &p, req));
}

Status UserServices::Delete(const Context& ctx, const std::string& workload, const std::string& uid) const {
  api::UserServiceDeleteParams p;
  return Check(c->UserServiceDeleteWithResponse(ctx, workload, uid, &p));
}

// ---- workspaces ----

tarnwell::Listing<api::WorkspaceResponse> Workspaces::List(const Context& ctx, Scope s) const {
  return ListAll<api::WorkspaceResponse>(ctx, *c, &Client::WorkspacesListEachWithResponse,
                                         Scoped<api::WorkspacesListParams>(*c, s));
}

Expected<api::WorkspaceResponse> Workspaces::Get(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::WorkspacesGetParams>(*c, s);
  return Data<api::WorkspaceResponse>(c->WorkspacesGetWithResponse(ctx, uid, &p));
}

Expected<api::WorkspaceResponse> Workspaces::Create(const Context& ctx, Scope s,
                                                    const api::WorkspaceRequest& req) const {
  auto p = Teamed<api::WorkspacesCreateParams>(*c, s.Team);
  return Data<api::WorkspaceResponse>(c->WorkspacesCreateWithResponse(ctx, &p, req));
}

Status Workspaces::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::WorkspacesDeleteParams>(*c, s);
  return Check(c->WorkspacesDeleteWithResponse(ctx, uid, &p));
}

// ---- Kubeflow Pipelines ----

namespace {

// The list options on a fresh params record of any Kubeflow Pipelines list.
template <class P>
P listParams(const Client& c, const PipelineListOptions& o) {
  auto p = Teamed<P>(c, o.Team);
  p.PageSize = nonZero(o.PageSize);
  p.SortBy = nonEmpty(o.SortBy);
  p.Filter = nonEmpty(o.Filter);
  return p;
}

}  // namespace

tarnwell::Listing<api::KfpPipelineResponse> Pipelines::List(const Context& ctx, PipelineListOptions o) const {
  return ListAll<api::KfpPipelineResponse>(ctx, *c, &Client::KfpListPipelinesEachWithResponse,
                                           listParams<api::KfpListPipelinesParams>(*c, o));
}

Expected<api::KfpPipelineResponse> Pipelines::Get(const Context& ctx, const std::string& id,
                                                  const std::string& team) const {
  auto p = Teamed<api::KfpGetPipelineParams>(*c, team);
  return Data<api::KfpPipelineResponse>(c->KfpGetPipelineWithResponse(ctx, id, &p));
}

Expected<api::KfpPipelineResponse> Pipelines::Create(const Context& ctx, const api::KfpPipelineCreateRequest& req,
                                                     const std::string& team) const {
  auto p = Teamed<api::KfpCreatePipelineParams>(*c, team);
  return Data<api::KfpPipelineResponse>(c->KfpCreatePipelineWithResponse(ctx, &p, req));
}

Status Pipelines::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = Teamed<api::KfpDeletePipelineParams>(*c, team);
  return Check(c->KfpDeletePipelineWithResponse(ctx, id, &p));
}

tarnwell::Listing<api::KfpPipelineVersionResponse> Pipelines::Versions(const Context& ctx, const std::string& id,
                                                                       const std::string& team,
                                                                       std::int64_t pageSize) const {
  auto p = Teamed<api::KfpListPipelineVersionsParams>(*c, team);
  p.PageSize = nonZero(pageSize);
  return ListAll<api::KfpPipelineVersionResponse>(ctx, *c, &Client::KfpListPipelineVersionsEachWithResponse,
                                                  std::move(p), id);
}

tarnwell::Listing<api::KfpExperimentResponse> PipelineExperiments::List(const Context& ctx,
                                                                        PipelineListOptions o) const {
  return ListAll<api::KfpExperimentResponse>(ctx, *c, &Client::KfpListExperimentsEachWithResponse,
                                             listParams<api::KfpListExperimentsParams>(*c, o));
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Get(const Context& ctx, const std::string& id,
                                                              const std::string& team) const {
  auto p = Teamed<api::KfpGetExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpGetExperimentWithResponse(ctx, id, &p));
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Create(const Context& ctx,
                                                                 const api::KfpExperimentCreateRequest& req,
                                                                 const std::string& team) const {
  auto p = Teamed<api::KfpCreateExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpCreateExperimentWithResponse(ctx, &p, req));
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Archive(const Context& ctx, const std::string& id,
                                                                  const std::string& team) const {
  auto p = Teamed<api::KfpArchiveExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpArchiveExperimentWithResponse(ctx, id, &p));
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Unarchive(const Context& ctx, const std::string& id,
                                                                    const std::string& team) const {
  auto p = Teamed<api::KfpUnarchiveExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpUnarchiveExperimentWithResponse(ctx, id, &p));
}

tarnwell::Listing<api::KfpRunResponse> PipelineRuns::List(const Context& ctx, PipelineRunListOptions o) const {
  auto p = listParams<api::KfpListRunsParams>(*c, o);
  p.ExperimentID = nonEmpty(o.ExperimentID);
  return ListAll<api::KfpRunResponse>(ctx, *c, &Client::KfpListRunsEachWithResponse, std::move(p));
}

Expected<api::KfpRunResponse> PipelineRuns::Get(const Context& ctx, const std::string& id,
                                                const std::string& team) const {
  auto p = Teamed<api::KfpGetRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpGetRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRunResponse> PipelineRuns::Create(const Context& ctx, const api::KfpRunCreateRequest& req,
                                                   const std::string& team) const {
  auto p = Teamed<api::KfpCreateRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpCreateRunWithResponse(ctx, &p, req));
}

Status PipelineRuns::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = Teamed<api::KfpDeleteRunParams>(*c, team);
  return Check(c->KfpDeleteRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRunResponse> PipelineRuns::Terminate(const Context& ctx, const std::string& id,
                                                      const std::string& team) const {
  auto p = Teamed<api::KfpTerminateRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpTerminateRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRunResponse> PipelineRuns::Retry(const Context& ctx, const std::string& id,
                                                  const std::string& team) const {
  auto p = Teamed<api::KfpRetryRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpRetryRunWithResponse(ctx, id, &p));
}

tarnwell::Listing<api::KfpRecurringRunResponse> PipelineRecurringRuns::List(const Context& ctx,
                                                                            PipelineListOptions o) const {
  return ListAll<api::KfpRecurringRunResponse>(ctx, *c, &Client::KfpListRecurringRunsEachWithResponse,
                                               listParams<api::KfpListRecurringRunsParams>(*c, o));
}

Expected<api::KfpRecurringRunResponse> PipelineRecurringRuns::Get(const Context& ctx, const std::string& id,
                                                                  const std::string& team) const {
  auto p = Teamed<api::KfpGetRecurringRunParams>(*c, team);
  return Data<api::KfpRecurringRunResponse>(c->KfpGetRecurringRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRecurringRunResponse> PipelineRecurringRuns::Create(const Context& ctx,
                                                                     const api::KfpRecurringRunCreateRequest& req,
                                                                     const std::string& team) const {
  auto p = Teamed<api::KfpCreateRecurringRunParams>(*c, team);
  return Data<api::KfpRecurringRunResponse>(c->KfpCreateRecurringRunWithResponse(ctx, &p, req));
}

Status PipelineRecurringRuns::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = Teamed<api::KfpDeleteRecurringRunParams>(*c, team);
  return Check(c->KfpDeleteRecurringRunWithResponse(ctx, id, &p));
}

tarnwell::Listing<api::KfpArtifactResponse> PipelineArtifacts::List(const Context& ctx, PipelineListOptions o) const {
  return ListAll<api::KfpArtifactResponse>(ctx, *c, &Client::KfpListArtifactsEachWithResponse,
                                           listParams<api::KfpListArtifactsParams>(*c, o));
}

Expected<api::KfpArtifactResponse> PipelineArtifacts::Get(const Context& ctx, const std::string& id,
                                                          const std::string& team) const {
  auto p = Teamed<api::KfpGetArtifactParams>(*c, team);
  return Data<api::KfpArtifactResponse>(c->KfpGetArtifactWithResponse(ctx, id, &p));
}

}  // namespace zrk::develop
