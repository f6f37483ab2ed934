/*
 * Turns catalogue calls into operations of the generated client. A method first fills the
 * operation's parameter struct, through Teamed where the operation takes a team, and then sends
 * it. Lists hand ListAll a pointer to the client's paging method and get back a Listing, which
 * fetches page after page. Single operations call the client directly and pass the response to
 * Data, which takes the record out of its envelope or returns the error. Deleting a dataset has no
 * record to return and goes through CheckOutcome instead.
 */
#include "sdk/catalog/catalog.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::catalog {

namespace api = tarnwellapi;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::nonEmpty;
using tarnwell::Teamed;

// With a client of team t1, model m1 and Version v2, the first request is
// /model/m1/checkpoints?version=v2&page=1&team=t1, and the next differs only in page=2.
tarnwell::Listing<api::CheckpointResponse> Checkpoints::List(const Context& ctx, const std::string& modelID,
                                                             CheckpointFilter f) const {
  // A team given by the caller wins over the client's own; with neither, the request carries no
  // team at all.
  auto p = Teamed<api::ModelListCheckpointsParams>(*c, f.Team);
  // An empty string must become an absent parameter, or the query would carry a version with no
  // value.
  p.Version = nonEmpty(f.Version);
  // The parameters are moved in, not pointed to, because the Listing is returned while p ends
  // here. The path argument comes last, unlike in the direct calls below, where it precedes the
  // parameters.
  return ListAll<api::CheckpointResponse>(ctx, *c, &Client::ModelListCheckpointsEachWithResponse, std::move(p),
                                          modelID);
}

tarnwell::Listing<api::DatasetResponse> Datasets::List(const Context& ctx, const std::string& team) const {
  return ListAll<api::DatasetResponse>(ctx, *c, &Client::ModelListDatasetsEachWithResponse,
                                       Teamed<api::ModelListDatasetsParams>(*c, team));
}

Expected<api::DatasetResponse> Datasets::Get(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = Teamed<api::ModelGetDatasetParams>(*c, team);
  // The parameters go by pointer here, as p lives until the call has returned its response.
  return Data<api::DatasetResponse>(c->ModelGetDatasetWithResponse(ctx, id, &p));
}

Expected<api::DatasetResponse> Datasets::Create(const Context& ctx, const std::string& team,
                                                const api::DatasetCreateRequest& req) const {
  auto p = Teamed<api::ModelCreateDatasetParams>(*c, team);
  return Data<api::DatasetResponse>(c->ModelCreateDatasetWithResponse(ctx, &p, req));
}

Expected<api::DatasetResponse> Datasets::Update(const Context& ctx, const std::string& id,
                                                const api::DatasetUpdateRequest& req, const std::string& team) const {
  auto p = Teamed<api::ModelUpdateDatasetParams>(*c, team);
  return Data<api::DatasetResponse>(c->ModelUpdateDatasetWithResponse(ctx, id, &p, req));
}

Status Datasets::Delete(const Context& ctx, const std::string& id, const std::string& team) const {
  // The outcome is read from the answer's success field, not from deleted: success false with the
  // message "in use" gives "dataset deletion failed: in use", while deleted false without a
  // success field passes. A 204 with no body passes too.
  auto p = Teamed<api::ModelDeleteDatasetParams>(*c, team);
  // Like the other deletes, an answer that reports failure is one.
  return tarnwell::CheckOutcome(c->ModelDeleteDatasetWithResponse(ctx, id, &p), "dataset deletion failed");
}

tarnwell::Listing<api::ModelGetResponse> Models::List(const Context& ctx, ModelFilter f) const {
  auto p = Teamed<api::ModelListParams>(*c, f.Team);
  // Both filters are independent, and an empty one is left out: Type llm alone sends type=llm and
  // no name.
  p.Name = nonEmpty(f.Name);
  p.Type = nonEmpty(f.Type);
  return ListAll<api::ModelGetResponse>(ctx, *c, &Client::ModelListEachWithResponse, std::move(p));
}

Expected<api::ModelGetResponse> Models::Get(const Context& ctx, const std::string& id, const std::string& team) const {
  auto p = Teamed<api::ModelGetParams>(*c, team);
  return Data<api::ModelGetResponse>(c->ModelGetWithResponse(ctx, id, &p));
}

Expected<api::ModelCreateResponse> Models::Create(const Context& ctx, const std::string& team,
                                                  const api::ModelCreateRequest& req) const {
  auto p = Teamed<api::ModelCreateParams>(*c, team);
  return Data<api::ModelCreateResponse>(c->ModelCreateWithResponse(ctx, &p, req));
}

Expected<api::ModelGetResponse> Models::Update(const Context& ctx, const std::string& id,
                                               const api::ModelUpdateRequest& req, const std::string& team) const {
  auto p = Teamed<api::ModelUpdateParams>(*c, team);
  return Data<api::ModelGetResponse>(c->ModelUpdateWithResponse(ctx, id, &p, req));
}

Expected<api::ModelVersionDeleteResponse> Models::DeleteVersion(const Context& ctx, const std::string& versionID,
                                                                const std::string& team) const {
  auto p = Teamed<api::ModelDeleteVersionParams>(*c, team);
  // Goes through Data, not CheckOutcome, so the caller has to read Deleted: an answer without data
  // comes back as a success holding an empty record, with Deleted false.
  return Data<api::ModelVersionDeleteResponse>(c->ModelDeleteVersionWithResponse(ctx, versionID, &p));
}

tarnwell::Listing<api::NgcContainerEntry> NGC::List(const Context& ctx, const std::string& purpose) const {
  api::NgcListContainersParams p;
  // Unknown values go out as given; the server judges them.
  if (!purpose.empty()) p.Purpose = api::NgcListContainersParamsPurpose(purpose);
  return ListAll<api::NgcContainerEntry>(ctx, *c, &Client::NgcListContainersEachWithResponse, std::move(p));
}

Expected<api::NgcContainerEntry> NGC::Get(const Context& ctx, const std::string& name) const {
  api::NgcGetContainerParams p;
  // The name is given unescaped; nim/llama goes out as the single path segment nim%2Fllama. The
  // parameters stay empty.
  return Data<api::NgcContainerEntry>(c->NgcGetContainerWithResponse(ctx, name, &p));
}

tarnwell::Listing<api::BlueprintCatalogEntry> Blueprints::List(const Context& ctx, const std::string& status) const {
  api::BlueprintsListParams p;
  // The string is converted without a check against known values, and an empty one leaves the
  // parameter out.
  if (!status.empty()) p.Status = api::BlueprintsListParamsStatus(status);
  return ListAll<api::BlueprintCatalogEntry>(ctx, *c, &Client::BlueprintsListEachWithResponse, std::move(p));
}

Expected<api::BlueprintCatalogEntry> Blueprints::Get(const Context& ctx, const std::string& id) const {
  api::BlueprintsGetParams p;
  return Data<api::BlueprintCatalogEntry>(c->BlueprintsGetWithResponse(ctx, id, &p));
}

}  // namespace zrk::catalog
