#include "sdk/develop/develop.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"

namespace zrk::develop {

namespace api = tarnwellapi;
using tarnwell::Check;
using tarnwell::collect;
using tarnwell::Data;
using tarnwell::nonEmpty;
using tarnwell::nonZero;

// ---- workspace kinds ----

Expected<std::vector<api::WorkspaceKindResponse>> WorkspaceKinds::List(const Context& ctx,
                                                                       const std::string& team) const {
  return collect<api::WorkspaceKindResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::WorkspaceKindsListParams p;
    p.Team = c->TeamParam(team);
    p.Page = page;
    return tarnwell::List<api::WorkspaceKindResponse>(c->WorkspaceKindsListWithResponse(cx, &p));
  });
}

Expected<api::WorkspaceKindResponse> WorkspaceKinds::Get(const Context& ctx, const std::string& name,
                                                         const std::string& team) const {
  api::WorkspaceKindsGetParams p;
  p.Team = c->TeamParam(team);
  return Data<api::WorkspaceKindResponse>(c->WorkspaceKindsGetWithResponse(ctx, name, &p));
}

Expected<api::WorkspaceKindResponse> WorkspaceKinds::Create(const Context& ctx, const std::string& team,
                                                            const api::WorkspaceKindRequest& req) const {
  api::WorkspaceKindsCreateParams p;
  p.Team = c->TeamParam(team);
  return Data<api::WorkspaceKindResponse>(c->WorkspaceKindsCreateWithResponse(ctx, &p, req));
}

Expected<api::WorkspaceKindResponse> WorkspaceKinds::Replace(const Context& ctx, const std::string& name,
                                                             const std::string& team,
                                                             const api::WorkspaceKindRequest& req) const {
  api::WorkspaceKindsReplaceParams p;
  p.Team = c->TeamParam(team);
  return Data<api::WorkspaceKindResponse>(c->WorkspaceKindsReplaceWithResponse(ctx, name, &p, req));
}

Status WorkspaceKinds::Delete(const Context& ctx, const std::string& name) const {
  api::WorkspaceKindsDeleteParams p;
  return Check(c->WorkspaceKindsDeleteWithResponse(ctx, name, &p));
}

// ---- user services ----

Expected<std::vector<api::ServiceResponse>> UserServices::List(const Context& ctx, UserServiceFilter f) const {
  return collect<api::ServiceResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::UserServiceListParams p;
    p.Team = c->TeamParam(f.Team);
    p.Workload = nonEmpty(f.Workload);
    p.ClusterID = nonEmpty(f.ClusterID);
    p.Page = page;
    return tarnwell::List<api::ServiceResponse>(c->UserServiceListWithResponse(cx, &p));
  });
}

Expected<api::ServiceResponse> UserServices::Get(const Context& ctx, const std::string& workload,
                                                 const std::string& uid) const {
  api::UserServiceGetParams p;
  return Data<api::ServiceResponse>(c->UserServiceGetWithResponse(ctx, workload, uid, &p));
}

Expected<api::ServiceResponse> UserServices::Create(const Context& ctx, const std::string& team,
                                                    const api::ServiceCreateRequest& req) const {
  api::UserServiceCreateParams p;
  p.Team = c->TeamParam(team);
  return Data<api::ServiceResponse>(c->UserServiceCreateWithResponse(ctx, &p, req));
}

Status UserServices::Delete(const Context& ctx, const std::string& workload, const std::string& uid) const {
  api::UserServiceDeleteParams p;
  return Check(c->UserServiceDeleteWithResponse(ctx, workload, uid, &p));
}

// ---- workspaces ----

Expected<std::vector<api::WorkspaceResponse>> Workspaces::List(const Context& ctx, Scope s) const {
  return collect<api::WorkspaceResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::WorkspacesListParams p;
    p.Team = c->TeamParam(s.Team);
    p.Namespace = s.NamespaceParam();
    p.Page = page;
    return tarnwell::List<api::WorkspaceResponse>(c->WorkspacesListWithResponse(cx, &p));
  });
}

Expected<api::WorkspaceResponse> Workspaces::Get(const Context& ctx, const std::string& uid, Scope s) const {
  api::WorkspacesGetParams p;
  p.Team = c->TeamParam(s.Team);
  p.Namespace = s.NamespaceParam();
  return Data<api::WorkspaceResponse>(c->WorkspacesGetWithResponse(ctx, uid, &p));
}

Expected<api::WorkspaceResponse> Workspaces::Create(const Context& ctx, Scope s,
                                                    const api::WorkspaceRequest& req) const {
  api::WorkspacesCreateParams p;
  p.Team = c->TeamParam(s.Team);
  return Data<api::WorkspaceResponse>(c->WorkspacesCreateWithResponse(ctx, &p, req));
}

Status Workspaces::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  api::WorkspacesDeleteParams p;
  p.Team = c->TeamParam(s.Team);
  p.Namespace = s.NamespaceParam();
  return Check(c->WorkspacesDeleteWithResponse(ctx, uid, &p));
}

// ---- Kubeflow Pipelines ----

namespace {

// The list options on a fresh params record of any Kubeflow Pipelines list.
template <class P>
P listParams(const Client& c, const PipelineListOptions& o, std::int64_t page) {
  P p;
  p.Team = c.TeamParam(o.Team);
  p.PageSize = nonZero(o.PageSize);
  p.SortBy = nonEmpty(o.SortBy);
  p.Filter = nonEmpty(o.Filter);
  p.Page = page;
  return p;
}

template <class P>
P teamParams(const Client& c, const std::string& team) {
  P p;
  p.Team = c.TeamParam(team);
  return p;
}

}  // namespace

Expected<std::vector<api::KfpPipelineResponse>> Pipelines::List(const Context& ctx, PipelineListOptions o) const {
  return collect<api::KfpPipelineResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = listParams<api::KfpListPipelinesParams>(*c, o, page);
    return tarnwell::List<api::KfpPipelineResponse>(c->KfpListPipelinesWithResponse(cx, &p));
  });
}

Expected<api::KfpPipelineResponse> Pipelines::Get(const Context& ctx, const std::string& id,
                                                  const std::string& team) const {
  auto p = teamParams<api::KfpGetPipelineParams>(*c, team);
  return Data<api::KfpPipelineResponse>(c->KfpGetPipelineWithResponse(ctx, id, &p));
}

Expected<api::KfpPipelineResponse> Pipelines::Create(const Context& ctx, const api::KfpPipelineCreateRequest& req,
                                                     const std::string& team) const {
  auto p = teamParams<api::KfpCreatePipelineParams>(*c, team);
  return Data<api::KfpPipelineResponse>(c->KfpCreatePipelineWithResponse(ctx, &p, req));
}

Status Pipelines::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = teamParams<api::KfpDeletePipelineParams>(*c, team);
  return Check(c->KfpDeletePipelineWithResponse(ctx, id, &p));
}

Expected<std::vector<api::KfpPipelineVersionResponse>> Pipelines::Versions(const Context& ctx, const std::string& id,
                                                                           const std::string& team,
                                                                           std::int64_t pageSize) const {
  return collect<api::KfpPipelineVersionResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = teamParams<api::KfpListPipelineVersionsParams>(*c, team);
    p.PageSize = nonZero(pageSize);
    p.Page = page;
    return tarnwell::List<api::KfpPipelineVersionResponse>(c->KfpListPipelineVersionsWithResponse(cx, id, &p));
  });
}

Expected<std::vector<api::KfpExperimentResponse>> PipelineExperiments::List(const Context& ctx,
                                                                            PipelineListOptions o) const {
  return collect<api::KfpExperimentResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = listParams<api::KfpListExperimentsParams>(*c, o, page);
    return tarnwell::List<api::KfpExperimentResponse>(c->KfpListExperimentsWithResponse(cx, &p));
  });
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Get(const Context& ctx, const std::string& id,
                                                              const std::string& team) const {
  auto p = teamParams<api::KfpGetExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpGetExperimentWithResponse(ctx, id, &p));
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Create(const Context& ctx,
                                                                 const api::KfpExperimentCreateRequest& req,
                                                                 const std::string& team) const {
  auto p = teamParams<api::KfpCreateExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpCreateExperimentWithResponse(ctx, &p, req));
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Archive(const Context& ctx, const std::string& id,
                                                                  const std::string& team) const {
  auto p = teamParams<api::KfpArchiveExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpArchiveExperimentWithResponse(ctx, id, &p));
}

Expected<api::KfpExperimentResponse> PipelineExperiments::Unarchive(const Context& ctx, const std::string& id,
                                                                    const std::string& team) const {
  auto p = teamParams<api::KfpUnarchiveExperimentParams>(*c, team);
  return Data<api::KfpExperimentResponse>(c->KfpUnarchiveExperimentWithResponse(ctx, id, &p));
}

Expected<std::vector<api::KfpRunResponse>> PipelineRuns::List(const Context& ctx, PipelineRunListOptions o) const {
  return collect<api::KfpRunResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = listParams<api::KfpListRunsParams>(*c, o, page);
    p.ExperimentID = nonEmpty(o.ExperimentID);
    return tarnwell::List<api::KfpRunResponse>(c->KfpListRunsWithResponse(cx, &p));
  });
}

Expected<api::KfpRunResponse> PipelineRuns::Get(const Context& ctx, const std::string& id,
                                                const std::string& team) const {
  auto p = teamParams<api::KfpGetRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpGetRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRunResponse> PipelineRuns::Create(const Context& ctx, const api::KfpRunCreateRequest& req,
                                                   const std::string& team) const {
  auto p = teamParams<api::KfpCreateRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpCreateRunWithResponse(ctx, &p, req));
}

Status PipelineRuns::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = teamParams<api::KfpDeleteRunParams>(*c, team);
  return Check(c->KfpDeleteRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRunResponse> PipelineRuns::Terminate(const Context& ctx, const std::string& id,
                                                      const std::string& team) const {
  auto p = teamParams<api::KfpTerminateRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpTerminateRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRunResponse> PipelineRuns::Retry(const Context& ctx, const std::string& id,
                                                  const std::string& team) const {
  auto p = teamParams<api::KfpRetryRunParams>(*c, team);
  return Data<api::KfpRunResponse>(c->KfpRetryRunWithResponse(ctx, id, &p));
}

Expected<std::vector<api::KfpRecurringRunResponse>> PipelineRecurringRuns::List(const Context& ctx,
                                                                                PipelineListOptions o) const {
  return collect<api::KfpRecurringRunResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = listParams<api::KfpListRecurringRunsParams>(*c, o, page);
    return tarnwell::List<api::KfpRecurringRunResponse>(c->KfpListRecurringRunsWithResponse(cx, &p));
  });
}

Expected<api::KfpRecurringRunResponse> PipelineRecurringRuns::Get(const Context& ctx, const std::string& id,
                                                                  const std::string& team) const {
  auto p = teamParams<api::KfpGetRecurringRunParams>(*c, team);
  return Data<api::KfpRecurringRunResponse>(c->KfpGetRecurringRunWithResponse(ctx, id, &p));
}

Expected<api::KfpRecurringRunResponse> PipelineRecurringRuns::Create(const Context& ctx,
                                                                     const api::KfpRecurringRunCreateRequest& req,
                                                                     const std::string& team) const {
  auto p = teamParams<api::KfpCreateRecurringRunParams>(*c, team);
  return Data<api::KfpRecurringRunResponse>(c->KfpCreateRecurringRunWithResponse(ctx, &p, req));
}

Status PipelineRecurringRuns::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = teamParams<api::KfpDeleteRecurringRunParams>(*c, team);
  return Check(c->KfpDeleteRecurringRunWithResponse(ctx, id, &p));
}

Expected<std::vector<api::KfpArtifactResponse>> PipelineArtifacts::List(const Context& ctx,
                                                                        PipelineListOptions o) const {
  return collect<api::KfpArtifactResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = listParams<api::KfpListArtifactsParams>(*c, o, page);
    return tarnwell::List<api::KfpArtifactResponse>(c->KfpListArtifactsWithResponse(cx, &p));
  });
}

Expected<api::KfpArtifactResponse> PipelineArtifacts::Get(const Context& ctx, const std::string& id,
                                                          const std::string& team) const {
  auto p = teamParams<api::KfpGetArtifactParams>(*c, team);
  return Data<api::KfpArtifactResponse>(c->KfpGetArtifactWithResponse(ctx, id, &p));
}

}  // namespace zrk::develop
