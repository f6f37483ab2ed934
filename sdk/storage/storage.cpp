#include "sdk/storage/storage.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/storage.hpp"

namespace zrk::storage {

namespace api = tarnwellapi;
using tarnwell::CheckOutcome;
using tarnwell::collect;
using tarnwell::Data;
using tarnwell::nonEmpty;

namespace {

template <class P>
P scoped(const Client& c, const Scope& s) {
  P p;
  p.Team = c.TeamParam(s.Team);
  p.Namespace = nonEmpty(s.Namespace);
  return p;
}

}  // namespace

// ---- buckets ----

Expected<std::vector<api::ObjectStorageBucketResponse>> Buckets::List(const Context& ctx, Scope s) const {
  return collect<api::ObjectStorageBucketResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = scoped<api::ObjectStorageListBucketsParams>(*c, s);
    p.Page = page;
    return tarnwell::List<api::ObjectStorageBucketResponse>(c->ObjectStorageListBucketsWithResponse(cx, &p));
  });
}

Expected<api::ObjectStorageBucketResponse> Buckets::Get(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = scoped<api::ObjectStorageGetBucketParams>(*c, s);
  return Data<api::ObjectStorageBucketResponse>(c->ObjectStorageGetBucketWithResponse(ctx, uid, &p));
}

Expected<api::ObjectStorageBucketResponse> Buckets::Create(const Context& ctx, Scope s,
                                                           const api::ObjectStorageBucketCreate& req) const {
  auto p = scoped<api::ObjectStorageCreateBucketParams>(*c, s);
  return Data<api::ObjectStorageBucketResponse>(c->ObjectStorageCreateBucketWithResponse(ctx, &p, req));
}

Expected<api::ObjectStorageBucketResponse> Buckets::Update(const Context& ctx, const std::string& uid, Scope s,
                                                           const api::ObjectStorageBucketUpdate& req) const {
  auto p = scoped<api::ObjectStorageUpdateBucketParams>(*c, s);
  return Data<api::ObjectStorageBucketResponse>(c->ObjectStorageUpdateBucketWithResponse(ctx, uid, &p, req));
}

Status Buckets::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = scoped<api::ObjectStorageDeleteBucketParams>(*c, s);
  return CheckOutcome(c->ObjectStorageDeleteBucketWithResponse(ctx, uid, &p), "bucket deletion failed");
}

// ---- exposures ----

Expected<std::vector<api::ExposeResponse>> Exposes::List(const Context& ctx, const std::string& storageType) const {
  return collect<api::ExposeResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::StorageListExposesParams p;
    p.StorageType = nonEmpty(storageType);
    p.Page = page;
    return tarnwell::List<api::ExposeResponse>(c->StorageListExposesWithResponse(cx, &p));
  });
}

Expected<api::ExposeResponse> Exposes::Get(const Context& ctx, const std::string& name,
                                           const std::string& storageType) const {
  api::StorageGetExposeParams p;
  p.StorageType = nonEmpty(storageType);
  return Data<api::ExposeResponse>(c->StorageGetExposeWithResponse(ctx, name, &p));
}

Expected<api::ExposeResponse> Exposes::Create(const Context& ctx, const api::ExposeCreateRequest& req) const {
  return Data<api::ExposeResponse>(c->StorageCreateExposeWithResponse(ctx, nullptr, req));
}

Status Exposes::Delete(const Context& ctx, const std::string& name, const std::string& storageType) const {
  api::StorageDeleteExposeParams p;
  p.StorageType = nonEmpty(storageType);
  return CheckOutcome(c->StorageDeleteExposeWithResponse(ctx, name, &p), "storage exposure deletion failed");
}

Expected<api::ExposeCredentialsResponse> Exposes::Credentials(const Context& ctx, const std::string& name) const {
  return Data<api::ExposeCredentialsResponse>(c->StorageGetExposeCredentialsWithResponse(ctx, name, nullptr));
}

Expected<api::ExposeMountCommandsResponse> Exposes::MountCommands(const Context& ctx, const std::string& name,
                                                                  const std::string& storageType) const {
  api::StorageGetExposeMountCommandsParams p;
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

Expected<std::vector<api::PVCResponse>> PVCs::List(const Context& ctx, Scope s) const {
  return collect<api::PVCResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    auto p = scoped<api::StorageListPvcsParams>(*c, s);
    p.Page = page;
    return tarnwell::List<api::PVCResponse>(c->StorageListPvcsWithResponse(cx, &p));
  });
}

Expected<api::PVCResponse> PVCs::Get(const Context& ctx, const std::string& ns, const std::string& name) const {
  return Data<api::PVCResponse>(c->StorageGetPvcWithResponse(ctx, ns, name, nullptr));
}

Expected<api::PVCResponse> PVCs::Create(const Context& ctx, const std::string& team,
                                        const api::PVCCreateRequest& req) const {
  api::StorageCreatePvcParams p;
  p.Team = c->TeamParam(team);
  return Data<api::PVCResponse>(c->StorageCreatePvcWithResponse(ctx, &p, req));
}

Status PVCs::Delete(const Context& ctx, const std::string& ns, const std::string& name) const {
  return CheckOutcome(c->StorageDeletePvcWithResponse(ctx, ns, name, nullptr), "volume claim deletion failed");
}

Expected<std::vector<api::StorageClassResponse>> PVCs::StorageClasses(const Context& ctx) const {
  return collect<api::StorageClassResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::StorageListClassesParams p;
    p.Page = page;
    return tarnwell::List<api::StorageClassResponse>(c->StorageListClassesWithResponse(cx, &p));
  });
}

// ---- secrets ----

Expected<std::vector<api::SecretResponse>> Secrets::List(const Context& ctx, SecretFilter f) const {
  return collect<api::SecretResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::SecretsListParams p;
    p.Team = c->TeamParam(f.Team);
    if (!f.Type.empty()) p.Type = api::SecretsListParamsType(f.Type);
    p.Page = page;
    return tarnwell::List<api::SecretResponse>(c->SecretsListWithResponse(cx, &p));
  });
}

Expected<api::SecretResponse> Secrets::Get(const Context& ctx, const std::string& name, const std::string& team) const {
  api::SecretsGetParams p;
  p.Team = c->TeamParam(team);
  return Data<api::SecretResponse>(c->SecretsGetWithResponse(ctx, name, &p));
}

Expected<api::SecretResponse> Secrets::Create(const Context& ctx, const std::string& team,
                                              const api::SecretCreateRequest& req) const {
  api::SecretsCreateParams p;
  p.Team = c->TeamParam(team);
  return Data<api::SecretResponse>(c->SecretsCreateWithResponse(ctx, &p, req));
}

Status Secrets::Delete(const Context& ctx, const std::string& name, const std::string& team) const {
  api::SecretsDeleteParams p;
  p.Team = c->TeamParam(team);
  return tarnwell::Check(c->SecretsDeleteWithResponse(ctx, name, &p));
}

// ---- shares ----

Expected<api::CephFSResponse> CephFS::Create(const Context& ctx, const std::string& team,
                                             const api::CephFSCreateRequest& req) const {
  api::StorageCreateCephfsParams p;
  p.Team = c->TeamParam(team);
  return Data<api::CephFSResponse>(c->StorageCreateCephfsWithResponse(ctx, &p, req));
}

Expected<api::NFSResponse> NFS::Create(const Context& ctx, const std::string& team,
                                       const api::NFSCreateRequest& req) const {
  api::StorageCreateNfsParams p;
  p.Team = c->TeamParam(team);
  return Data<api::NFSResponse>(c->StorageCreateNfsWithResponse(ctx, &p, req));
}

}  // namespace zrk::storage
