/*
 * Gives each kind of storage resource a small record of calls that share nothing but a borrowed
 * Client pointer. A New function binds the record to a client, and its methods then take the
 * context, the identifiers and, where the service wants one, a team or Scope. Lists come back as a
 * Listing that fetches page after page, single objects as Expected, and deletes as a bare Status.
 * The client must outlive the records made from it, since they keep its address and own nothing.
 */
#pragma once
// Storage services of a cluster: object-storage buckets, exposure of
// storage outside the cluster, volume claims and storage classes, secrets,
// and the import of CephFS and NFS shares. A delete whose answer reports
// success false is returned as an error carrying the service's message.

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/storage.hpp"

namespace zrk::storage {

using tarnwell::Client;
using tarnwell::Scope;

// Both members become query parameters when set: {.Team = "a", .Type = "s3"} asks for
// /secrets?type=s3&page=1&team=a.
struct SecretFilter {
  std::string Team;
  std::string Type;  // "s3", "api-key", "huggingface"; unchecked, empty: all
};

// A bucket is addressed by its uid in the path, while the Scope travels as query parameters even
// on Get, Update and Delete.
struct Buckets {
  Client* c;
  tarnwell::Listing<tarnwellapi::ObjectStorageBucketResponse> List(const Context& ctx, Scope s) const;
  Expected<tarnwellapi::ObjectStorageBucketResponse> Get(const Context& ctx, const std::string& uid, Scope s) const;
  Expected<tarnwellapi::ObjectStorageBucketResponse> Create(const Context& ctx, Scope s,
                                                            const tarnwellapi::ObjectStorageBucketCreate& req) const;
  Expected<tarnwellapi::ObjectStorageBucketResponse> Update(const Context& ctx, const std::string& uid, Scope s,
                                                            const tarnwellapi::ObjectStorageBucketUpdate& req) const;
  Status Delete(const Context& ctx, const std::string& uid, Scope s) const;
};

// No team or namespace: the exposure operations take none.
struct Exposes {
  Client* c;
  tarnwell::Listing<tarnwellapi::ExposeResponse> List(const Context& ctx, const std::string& storageType) const;
  Expected<tarnwellapi::ExposeResponse> Get(const Context& ctx, const std::string& name,
                                            const std::string& storageType) const;
  Expected<tarnwellapi::ExposeResponse> Create(const Context& ctx, const tarnwellapi::ExposeCreateRequest& req) const;
  zrk::Status Delete(const Context& ctx, const std::string& name, const std::string& storageType) const;
  // Takes no storage type, unlike its neighbours: the request is the bare
  // /storage/expose/<name>/credentials.
  Expected<tarnwellapi::ExposeCredentialsResponse> Credentials(const Context& ctx, const std::string& name) const;
  Expected<tarnwellapi::ExposeMountCommandsResponse> MountCommands(const Context& ctx, const std::string& name,
                                                                   const std::string& storageType) const;
  // Declared last, and the type spelled zrk::Status above: inside this
  // record the name Status means this method.
  Expected<tarnwellapi::ExposeStatusResponse> Status(const Context& ctx, const std::string& name,
                                                     const std::string& storageType) const;
};

// A claim is identified by namespace and name, both in the path, so Get and Delete need no team;
// List and Create do send one.
struct PVCs {
  Client* c;
  tarnwell::Listing<tarnwellapi::PVCResponse> List(const Context& ctx, Scope s) const;
  Expected<tarnwellapi::PVCResponse> Get(const Context& ctx, const std::string& ns, const std::string& name) const;
  Expected<tarnwellapi::PVCResponse> Create(const Context& ctx, const std::string& team,
                                            const tarnwellapi::PVCCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& ns, const std::string& name) const;
  // Paged like a list of claims but sent without a team, even when the client has one.
  tarnwell::Listing<tarnwellapi::StorageClassResponse> StorageClasses(const Context& ctx) const;
};

// Here the name comes before the team, whereas PVCs takes the namespace before the name. The
// arguments are all plain strings, so a swapped pair still compiles.
struct Secrets {
  Client* c;
  tarnwell::Listing<tarnwellapi::SecretResponse> List(const Context& ctx, SecretFilter f) const;
  Expected<tarnwellapi::SecretResponse> Get(const Context& ctx, const std::string& name, const std::string& team) const;
  Expected<tarnwellapi::SecretResponse> Create(const Context& ctx, const std::string& team,
                                               const tarnwellapi::SecretCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& name, const std::string& team) const;
};

struct CephFS {
  Client* c;
  Expected<tarnwellapi::CephFSResponse> Create(const Context& ctx, const std::string& team,
                                               const tarnwellapi::CephFSCreateRequest& req) const;
};

struct NFS {
  Client* c;
  Expected<tarnwellapi::NFSResponse> Create(const Context& ctx, const std::string& team,
                                            const tarnwellapi::NFSCreateRequest& req) const;
};

// Taking a reference rules out a null client and keeps a temporary from binding; the record stores
// only the address.
inline Buckets NewBuckets(Client& c) { return {&c}; }
inline Exposes NewExposes(Client& c) { return {&c}; }
inline PVCs NewPVCs(Client& c) { return {&c}; }
inline Secrets NewSecrets(Client& c) { return {&c}; }
inline CephFS NewCephFS(Client& c) { return {&c}; }
inline NFS NewNFS(Client& c) { return {&c}; }

}  // namespace zrk::storage
