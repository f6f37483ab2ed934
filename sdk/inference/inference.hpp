/*
 * Declares handles that forward to a shared Client through a pointer they do not own. A factory at
 * the end binds a handle to its Client, which must stay alive while the handle is in use. The
 * handles hold nothing else, so copies are interchangeable.
 */
#pragma once
// Model-serving deployments of a cluster: Dynamo (team only), KServe and
// NIM (team and namespace). Creates name their namespace in the request.

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::inference {

using tarnwell::Client;
using tarnwell::Scope;

// Takes a plain team string where the other two take a Scope, so a caller cannot pass a namespace
// beside it.
struct DynamoDeployments {
  Client* c;
  tarnwell::Listing<tarnwellapi::DynamoDeploymentResponse> List(const Context& ctx, const std::string& team) const;
  Expected<tarnwellapi::DynamoDeploymentResponse> Get(const Context& ctx, const std::string& uid,
                                                      const std::string& team) const;
  Expected<tarnwellapi::DynamoDeploymentResponse> Create(const Context& ctx, const std::string& team,
                                                         const tarnwellapi::DynamoDeploymentCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& uid, const std::string& team) const;
};

struct Inferences {
  Client* c;
  tarnwell::Listing<tarnwellapi::InferenceResponse> List(const Context& ctx, Scope s) const;
  Expected<tarnwellapi::InferenceResponse> Get(const Context& ctx, const std::string& uid, Scope s) const;
  // Uses only the team of s; a Namespace set there is ignored without an error. CreateLLM does the
  // same.
  Expected<tarnwellapi::InferenceResponse> CreatePredictive(
      const Context& ctx, Scope s, const tarnwellapi::PredictiveInferenceCreateRequest& req) const;
  Expected<tarnwellapi::InferenceResponse> CreateLLM(const Context& ctx, Scope s,
                                                     const tarnwellapi::LLMInferenceCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& uid, Scope s) const;
};

struct NimDeployments {
  Client* c;
  tarnwell::Listing<tarnwellapi::NimDeploymentResponse> List(const Context& ctx, Scope s) const;
  Expected<tarnwellapi::NimDeploymentResponse> Get(const Context& ctx, const std::string& uid, Scope s) const;
  // As with KServe, a Namespace in s has no effect here, although Get and Delete do send it.
  Expected<tarnwellapi::NimDeploymentResponse> Create(const Context& ctx, Scope s,
                                                      const tarnwellapi::NimDeploymentCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& uid, Scope s) const;
};

inline DynamoDeployments NewDynamoDeployments(Client& c) { return {&c}; }
inline Inferences NewInferences(Client& c) { return {&c}; }
inline NimDeployments NewNimDeployments(Client& c) { return {&c}; }

}  // namespace zrk::inference
