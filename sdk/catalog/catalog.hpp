/*
 * The services are small structs around a borrowed client, made by the New functions at the end,
 * and they keep no state of their own between calls. A caller makes one, calls a method with a
 * context, and reads either an Expected, a Status or a Listing. Lists report errors while they are
 * read, since a Listing itself is returned without one.
 */
#pragma once
// Catalogue services of a cluster: checkpoints, datasets and models of its
// model registry, the NGC container catalogue and the blueprint catalogue.
// Each method sends one operation (one per page for lists) and returns its
// unwrapped answer; errors pass through unchanged.

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::catalog {

using tarnwell::Client;

// An empty field means no filter, except that an empty Team falls back to the client's team. The
// default initializers let a caller name only what it needs, as in {.Version = "v2"}.
struct CheckpointFilter {
  std::string Team{};
  std::string Version{};
};

// Name and Type are both sent when both are set; an empty one is left out of the query.
struct ModelFilter {
  std::string Team{};
  std::string Name{};
  std::string Type{};
};

struct Checkpoints {
  // Borrowed, never freed here: the client must outlive the service and its copies, which share
  // it.
  Client* c;
  tarnwell::Listing<tarnwellapi::CheckpointResponse> List(const Context& ctx, const std::string& modelID,
                                                          CheckpointFilter f) const;
};

struct Datasets {
  Client* c;
  // An empty team means the client's own, here and in the other methods that take one.
  tarnwell::Listing<tarnwellapi::DatasetResponse> List(const Context& ctx, const std::string& team) const;
  Expected<tarnwellapi::DatasetResponse> Get(const Context& ctx, const std::string& id, const std::string& team) const;
  Expected<tarnwellapi::DatasetResponse> Create(const Context& ctx, const std::string& team,
                                                const tarnwellapi::DatasetCreateRequest& req) const;
  Expected<tarnwellapi::DatasetResponse> Update(const Context& ctx, const std::string& id,
                                                const tarnwellapi::DatasetUpdateRequest& req,
                                                const std::string& team) const;
  // Success means that the answer did not report failure; no record comes back to inspect.
  Status Delete(const Context& ctx, const std::string& id, const std::string& team) const;
};

struct Models {
  Client* c;
  tarnwell::Listing<tarnwellapi::ModelGetResponse> List(const Context& ctx, ModelFilter f) const;
  Expected<tarnwellapi::ModelGetResponse> Get(const Context& ctx, const std::string& id, const std::string& team) const;
  // Answers with the registration job; nothing waits for it.
  Expected<tarnwellapi::ModelCreateResponse> Create(const Context& ctx, const std::string& team,
                                                    const tarnwellapi::ModelCreateRequest& req) const;
  Expected<tarnwellapi::ModelGetResponse> Update(const Context& ctx, const std::string& id,
                                                 const tarnwellapi::ModelUpdateRequest& req,
                                                 const std::string& team) const;
  // Takes the id of a version, not of a model. A success still leaves Deleted in the record for
  // the caller to check.
  Expected<tarnwellapi::ModelVersionDeleteResponse> DeleteVersion(const Context& ctx, const std::string& versionID,
                                                                  const std::string& team) const;
};

// No team: the NGC and blueprint catalogues are the cluster's.
struct NGC {
  Client* c;
  // An empty purpose lists all containers.
  tarnwell::Listing<tarnwellapi::NgcContainerEntry> List(const Context& ctx, const std::string& purpose) const;
  Expected<tarnwellapi::NgcContainerEntry> Get(const Context& ctx, const std::string& name) const;
};

struct Blueprints {
  Client* c;
  tarnwell::Listing<tarnwellapi::BlueprintCatalogEntry> List(const Context& ctx, const std::string& status) const;
  Expected<tarnwellapi::BlueprintCatalogEntry> Get(const Context& ctx, const std::string& id) const;
};

// These take a reference, so the pointer stored in the service is not null when it is made this
// way. A temporary client cannot be passed.
inline Checkpoints NewCheckpoints(Client& c) { return {&c}; }
inline Datasets NewDatasets(Client& c) { return {&c}; }
inline Models NewModels(Client& c) { return {&c}; }
inline NGC NewNGC(Client& c) { return {&c}; }
inline Blueprints NewBlueprints(Client& c) { return {&c}; }

}  // namespace zrk::catalog
