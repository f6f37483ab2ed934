#include "sdk/catalog/catalog.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::catalog {

namespace api = tarnwellapi;
using tarnwell::collect;
using tarnwell::Data;
using tarnwell::List;
using tarnwell::nonEmpty;

Expected<std::vector<api::CheckpointResponse>> Checkpoints::List(const Context& ctx, const std::string& modelID,
                                                                 CheckpointFilter f) const {
  return collect<api::CheckpointResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::ModelListCheckpointsParams p;
    p.Team = c->TeamParam(f.Team);
    p.Version = nonEmpty(f.Version);
    p.Page = page;
    return tarnwell::List<api::CheckpointResponse>(c->ModelListCheckpointsWithResponse(cx, modelID, &p));
  });
}

Expected<std::vector<api::DatasetResponse>> Datasets::List(const Context& ctx, const std::string& team) const {
  return collect<api::DatasetResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::ModelListDatasetsParams p;
    p.Team = c->TeamParam(team);
    p.Page = page;
    return tarnwell::List<api::DatasetResponse>(c->ModelListDatasetsWithResponse(cx, &p));
  });
}

Expected<api::DatasetResponse> Datasets::Get(const Context& ctx, const std::string& id, const std::string& team) const {
  api::ModelGetDatasetParams p;
  p.Team = c->TeamParam(team);
  return Data<api::DatasetResponse>(c->ModelGetDatasetWithResponse(ctx, id, &p));
}

Expected<api::DatasetResponse> Datasets::Create(const Context& ctx, const std::string& team,
                                                const api::DatasetCreateRequest& req) const {
  api::ModelCreateDatasetParams p;
  p.Team = c->TeamParam(team);
  return Data<api::DatasetResponse>(c->ModelCreateDatasetWithResponse(ctx, &p, req));
}

Expected<api::DatasetResponse> Datasets::Update(const Context& ctx, const std::string& id,
                                                const api::DatasetUpdateRequest& req, const std::string& team) const {
  api::ModelUpdateDatasetParams p;
  p.Team = c->TeamParam(team);
  return Data<api::DatasetResponse>(c->ModelUpdateDatasetWithResponse(ctx, id, &p, req));
}

Status Datasets::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  api::ModelDeleteDatasetParams p;
  p.Team = c->TeamParam(team);
  // Like the other deletes, an answer that reports failure is one.
  return tarnwell::CheckOutcome(c->ModelDeleteDatasetWithResponse(ctx, id, &p), "dataset deletion failed");
}

Expected<std::vector<api::ModelGetResponse>> Models::List(const Context& ctx, ModelFilter f) const {
  return collect<api::ModelGetResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::ModelListParams p;
    p.Team = c->TeamParam(f.Team);
    p.Name = nonEmpty(f.Name);
    p.Type = nonEmpty(f.Type);
    p.Page = page;
    return tarnwell::List<api::ModelGetResponse>(c->ModelListWithResponse(cx, &p));
  });
}

Expected<api::ModelGetResponse> Models::Get(const Context& ctx, const std::string& id, const std::string& team) const {
  api::ModelGetParams p;
  p.Team = c->TeamParam(team);
  return Data<api::ModelGetResponse>(c->ModelGetWithResponse(ctx, id, &p));
}

Expected<api::ModelCreateResponse> Models::Create(const Context& ctx, const std::string& team,
                                                  const api::ModelCreateRequest& req) const {
  api::ModelCreateParams p;
  p.Team = c->TeamParam(team);
  return Data<api::ModelCreateResponse>(c->ModelCreateWithResponse(ctx, &p, req));
}

Expected<api::ModelGetResponse> Models::Update(const Context& ctx, const std::string& id,
                                               const api::ModelUpdateRequest& req, const std::string& team) const {
  api::ModelUpdateParams p;
  p.Team = c->TeamParam(team);
  return Data<api::ModelGetResponse>(c->ModelUpdateWithResponse(ctx, id, &p, req));
}

Expected<api::ModelVersionDeleteResponse> Models::DeleteVersion(const Context& ctx, const std::string& versionID,
                                                                const std::string& team) const {
  api::ModelDeleteVersionParams p;
  p.Team = c->TeamParam(team);
  return Data<api::ModelVersionDeleteResponse>(c->ModelDeleteVersionWithResponse(ctx, versionID, &p));
}

Expected<std::vector<api::NgcContainerEntry>> NGC::List(const Context& ctx, const std::string& purpose) const {
  return collect<api::NgcContainerEntry>(ctx, [&](const Context& cx, std::int64_t page) {
    api::NgcListContainersParams p;
    // Unknown values go out as given; the server judges them.
    if (!purpose.empty()) p.Purpose = api::NgcListContainersParamsPurpose(purpose);
    p.Page = page;
    return tarnwell::List<api::NgcContainerEntry>(c->NgcListContainersWithResponse(cx, &p));
  });
}

Expected<api::NgcContainerEntry> NGC::Get(const Context& ctx, const std::string& name) const {
  api::NgcGetContainerParams p;
  return Data<api::NgcContainerEntry>(c->NgcGetContainerWithResponse(ctx, name, &p));
}

Expected<std::vector<api::BlueprintCatalogEntry>> Blueprints::List(const Context& ctx,
                                                                   const std::string& status) const {
  return collect<api::BlueprintCatalogEntry>(ctx, [&](const Context& cx, std::int64_t page) {
    api::BlueprintsListParams p;
    if (!status.empty()) p.Status = api::BlueprintsListParamsStatus(status);
    p.Page = page;
    return tarnwell::List<api::BlueprintCatalogEntry>(c->BlueprintsListWithResponse(cx, &p));
  });
}

Expected<api::BlueprintCatalogEntry> Blueprints::Get(const Context& ctx, const std::string& id) const {
  api::BlueprintsGetParams p;
  return Data<api::BlueprintCatalogEntry>(c->BlueprintsGetWithResponse(ctx, id, &p));
}

}  // namespace zrk::catalog
