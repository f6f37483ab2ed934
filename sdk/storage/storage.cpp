/*
 * Sends storage requests to the cluster service for buckets, exposures, volume claims, secrets and
 * shares. A typical method builds its query params, calls the handle's client and unwraps the
 * answer with Data, or reduces it to a Status with CheckOutcome or Check. Lists hand a client
 * method and params to ListAll and return its Listing. Scoping differs by resource: buckets and
 * the list of claims take a team and namespace, secrets and the creation of claims and shares take
 * a team, and exposures take neither.
 */
#include "sdk/storage/storage.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/storage.hpp"

namespace zrk::storage {

namespace api = tarnwellapi;
using tarnwell::CheckOutcome;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::nonEmpty;
using tarnwell::Scoped;
using tarnwell::Teamed;

// ---- buckets ----

tarnwell::Listing<api::ObjectStorageBucketResponse> Buckets::List(const Context& ctx, Scope s) const {
  // ListAll gets the client method as a member pointer so that it can make the call itself for
  // each page, with the same team and namespace.
  return ListAll<api::ObjectStorageBucketResponse>(ctx, *c, &Client::ObjectStorageListBucketsEachWithResponse,
                                                   Scoped<api::ObjectStorageListBucketsParams>(*c, s));
}

Expected<api::ObjectStorageBucketResponse> Buckets::Get(const Context& ctx, const std::string& uid, Scope s) const {
  // A team in the scope wins over the client's, which is used only when the scope has none. The
  // other bucket calls resolve it the same way.
  auto p = Scoped<api::ObjectStorageGetBucketParams>(*c, s);
  return Data<api::ObjectStorageBucketResponse>(c->ObjectStorageGetBucketWithResponse(ctx, uid, &p));
}

Expected<api::ObjectStorageBucketResponse> Buckets::Create(const Context& ctx, Scope s,
                                                           const api::ObjectStorageBucketCreate& req) const {
  auto p = Scoped<api::ObjectStorageCreateBucketParams>(*c, s);
  return Data<api::ObjectStorageBucketResponse>(c->ObjectStorageCreateBucketWithResponse(ctx, &p, req));
}

Expected<api::ObjectStorageBucketResponse> Buckets::Update(const Context& ctx, const std::string& uid, Scope s,
                                                           const api::ObjectStorageBucketUpdate& req) const {
  auto p = Scoped<api::ObjectStorageUpdateBucketParams>(*c, s);
  return Data<api::ObjectStorageBucketResponse>(c->ObjectStorageUpdateBucketWithResponse(ctx, uid, &p, req));
}

Status Buckets::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::ObjectStorageDeleteBucketParams>(*c, s);
  // The answer is reduced to a Status, so nothing about the deleted bucket is returned; the text
  // is there to describe a failed deletion.
  return CheckOutcome(c->ObjectStorageDeleteBucketWithResponse(ctx, uid, &p), "bucket deletion failed");
}

// ---- exposures ----

tarnwell::Listing<api::ExposeResponse> Exposes::List(const Context& ctx, const std::string& storageType) const {
  api::StorageListExposesParams p;
  // An empty type is left out of the query, so the list is not narrowed by type.
  p.StorageType = nonEmpty(storageType);
  return ListAll<api::ExposeResponse>(ctx, *c, &Client::StorageListExposesEachWithResponse, std::move(p));
}

Expected<api::ExposeResponse> Exposes::Get(const Context& ctx, const std::string& name,
                                           const std::string& storageType) const {
  api::StorageGetExposeParams p;
  // The type is optional here too: when it is empty the request goes by name alone.
  p.StorageType = nonEmpty(storageType);
  return Data<api::ExposeResponse>(c->StorageGetExposeWithResponse(ctx, name, &p));
}

Expected<api::ExposeResponse> Exposes::Create(const Context& ctx, const api::ExposeCreateRequest& req) const {
  // Null params: what the service needs to know has to be in the request body, and the client's
  // team is not sent.
  return Data<api::ExposeResponse>(c->StorageCreateExposeWithResponse(ctx, nullptr, req));
}

// This return type is looked up outside the class, so it means the type Status even though Exposes
// has a method of that name.
Status Exposes::Delete(const Context& ctx, const std::string& name, const std::string& storageType) const {
  api::StorageDeleteExposeParams p;
  p.StorageType = nonEmpty(storageType);
  return CheckOutcome(c->StorageDeleteExposeWithResponse(ctx, name, &p), "storage exposure deletion failed");
}

Expected<api::ExposeCredentialsResponse> Exposes::Credentials(const Context& ctx, const std::string& name) const {
  // Unlike the calls around it this one takes no storage type, so the name alone selects the
  // exposure.
  return Data<api::ExposeCredentialsResponse>(c->StorageGetExposeCredentialsWithResponse(ctx, name, nullptr));
}

Expected<api::ExposeMountCommandsResponse> Exposes::MountCommands(const Context& ctx, const std::string& name,
                                                                  const std::string& storageType) const {
  api::StorageGetExposeMountCommandsParams p;
  // The same optional type as in Get; a caller who needed it there to pick the exposure should
  // pass it here as well.
  p.StorageType = nonEmpty(storageType);
  return Data<api::ExposeMountCommandsResponse>(c->StorageGetExposeMountCommandsWithResponse(ctx, name, &p));
}

Expected<api::ExposeStatusResponse> Exposes::Status(const Context& ctx, const std::string& name,
                                                    const std::string& storageType) const {
  api::StorageGetExposeStatusParams p;
  p.StorageType = nonEmpty(storageType);
  return Data<api::ExposeStatusResponse>(c->StorageGetExposeStatusWithResponse(ctx, name, &p));
}

// ---- volume claims ----

tarnwell::Listing<api::PVCResponse> PVCs::List(const Context& ctx, Scope s) const {
  // Only the list takes a scope. Get and Delete are told the namespace directly and send no team.
  return ListAll<api::PVCResponse>(ctx, *c, &Client::StorageListPvcsEachWithResponse,
                                   Scoped<api::StorageListPvcsParams>(*c, s));
}

// The namespace comes before the name. Both are strings, so a call with the two swapped still
// compiles and asks for a different claim.
Expected<api::PVCResponse> PVCs::Get(const Context& ctx, const std::string& ns, const std::string& name) const {
  return Data<api::PVCResponse>(c->StorageGetPvcWithResponse(ctx, ns, name, nullptr));
}

Expected<api::PVCResponse> PVCs::Create(const Context& ctx, const std::string& team,
                                        const api::PVCCreateRequest& req) const {
  // Only the team is resolved here, from the argument or else the client; no namespace is added to
  // the query.
  auto p = Teamed<api::StorageCreatePvcParams>(*c, team);
  return Data<api::PVCResponse>(c->StorageCreatePvcWithResponse(ctx, &p, req));
}

Status PVCs::Delete(const Context& ctx, const std::string& ns, const std::string& name) const {
  // Takes the namespace first, as Get does, and sends no query params.
  return CheckOutcome(c->StorageDeletePvcWithResponse(ctx, ns, name, nullptr), "volume claim deletion failed");
}

tarnwell::Listing<api::StorageClassResponse> PVCs::StorageClasses(const Context& ctx) const {
  // Default params: neither a team nor a namespace is set, even if the client has a team.
  return ListAll<api::StorageClassResponse>(ctx, *c, &Client::StorageListClassesEachWithResponse,
                                            api::StorageListClassesParams{});
}

// ---- secrets ----

tarnwell::Listing<api::SecretResponse> Secrets::List(const Context& ctx, SecretFilter f) const {
  // An empty team in the filter means the client's own team, not the secrets of every team. Only
  // when both are empty is the parameter left out.
  auto p = Teamed<api::SecretsListParams>(*c, f.Team);
  // Set only when given, so that an empty text is not sent as a type. The value is not checked
  // against known types here.
  if (!f.Type.empty()) p.Type = api::SecretsListParamsType(f.Type);
  return ListAll<api::SecretResponse>(ctx, *c, &Client::SecretsListEachWithResponse, std::move(p));
}

// The name comes before the team, as in Delete, whereas Create takes the team first. Swapped
// strings would compile.
Expected<api::SecretResponse> Secrets::Get(const Context& ctx, const std::string& name, const std::string& team) const {
  auto p = Teamed<api::SecretsGetParams>(*c, team);
  return Data<api::SecretResponse>(c->SecretsGetWithResponse(ctx, name, &p));
}

Expected<api::SecretResponse> Secrets::Create(const Context& ctx, const std::string& team,
                                              const api::SecretCreateRequest& req) const {
  // The team goes into the query and is not written into the request body.
  auto p = Teamed<api::SecretsCreateParams>(*c, team);
  return Data<api::SecretResponse>(c->SecretsCreateWithResponse(ctx, &p, req));
}

Status Secrets::Delete(const Context& ctx, const std::string& name, const std::string& team) const {
  auto p = Teamed<api::SecretsDeleteParams>(*c, team);
  // Check takes just the response, so this deletion has no failure text of its own, unlike the
  // others here.
  return tarnwell::Check(c->SecretsDeleteWithResponse(ctx, name, &p));
}

// ---- shares ----

Expected<api::CephFSResponse> CephFS::Create(const Context& ctx, const std::string& team,
                                             const api::CephFSCreateRequest& req) const {
  // The argument wins, then the client's team; with neither, no team is sent.
  auto p = Teamed<api::StorageCreateCephfsParams>(*c, team);
  return Data<api::CephFSResponse>(c->StorageCreateCephfsWithResponse(ctx, &p, req));
}

Expected<api::NFSResponse> NFS::Create(const Context& ctx, const std::string& team,
                                       const api::NFSCreateRequest& req) const {
  // Resolves the team exactly as the CephFS call does, so a change to one probably belongs in
  // both.
  auto p = Teamed<api::StorageCreateNfsParams>(*c, team);
  return Data<api::NFSResponse>(c->StorageCreateNfsWithResponse(ctx, &p, req));
}

}  // namespace zrk::storage
