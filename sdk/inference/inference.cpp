/*
 * Carries out the Dynamo, KServe and NIM calls by one recipe: build the endpoint's parameters from
 * the client and the caller's team or scope, call the matching client method, then reduce the
 * response. Lists hand ListAll the method that fetches pages; calls for one record go through
 * Data, and deletes through Check. Teamed sets only a team and Scoped a team and a namespace, and
 * both use the client's team when the caller's is empty. The pointer c is used without a null
 * test, so a handle needs a live client.
 */
#include "sdk/inference/inference.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::inference {

namespace api = tarnwellapi;
using tarnwell::Check;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::Scoped;
using tarnwell::Teamed;

// ---- Dynamo ----

tarnwell::Listing<api::DynamoDeploymentResponse> DynamoDeployments::List(const Context& ctx,
                                                                         const std::string& team) const {
  // No page number is set here; the walk supplies page=1, page=2 and so on, while the team stays
  // the same.
  return ListAll<api::DynamoDeploymentResponse>(ctx, *c, &Client::DynamoListDeploymentsEachWithResponse,
                                                Teamed<api::DynamoListDeploymentsParams>(*c, team));
}

Expected<api::DynamoDeploymentResponse> DynamoDeployments::Get(const Context& ctx, const std::string& uid,
                                                               const std::string& team) const {
  // A named local is needed because the client method takes the parameters by address. With client
  // team "t1", an empty team sends team=t1 and "a" sends team=a.
  auto p = Teamed<api::DynamoGetDeploymentParams>(*c, team);
  return Data<api::DynamoDeploymentResponse>(c->DynamoGetDeploymentWithResponse(ctx, uid, &p));
}

Expected<api::DynamoDeploymentResponse> DynamoDeployments::Create(const Context& ctx, const std::string& team,
                                                                  const api::DynamoDeploymentCreateRequest& req) const {
  auto p = Teamed<api::DynamoCreateDeploymentParams>(*c, team);
  return Data<api::DynamoDeploymentResponse>(c->DynamoCreateDeploymentWithResponse(ctx, &p, req));
}

Status DynamoDeployments::Delete(const Context& ctx, const std::string& uid, const std::string& team) const {
  auto p = Teamed<api::DynamoDeleteDeploymentParams>(*c, team);
  // Check is used because a successful delete may have nothing to decode, as with an empty 204.
  return Check(c->DynamoDeleteDeploymentWithResponse(ctx, uid, &p));
}

// ---- KServe ----

tarnwell::Listing<api::InferenceResponse> Inferences::List(const Context& ctx, Scope s) const {
  return ListAll<api::InferenceResponse>(ctx, *c, &Client::KserveListInferencesEachWithResponse,
                                         Scoped<api::KserveListInferencesParams>(*c, s));
}

Expected<api::InferenceResponse> Inferences::Get(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::KserveGetInferenceParams>(*c, s);
  return Data<api::InferenceResponse>(c->KserveGetInferenceWithResponse(ctx, uid, &p));
}

Expected<api::InferenceResponse> Inferences::CreatePredictive(const Context& ctx, Scope s,
                                                              const api::PredictiveInferenceCreateRequest& req) const {
  // Built from s.Team alone, so s.Namespace is dropped and the namespace must be in req. A scope
  // with only Namespace "ns1", under client team "t1", posts with team=t1.
  auto p = Teamed<api::KserveCreatePredictiveInferenceParams>(*c, s.Team);
  return Data<api::InferenceResponse>(c->KserveCreatePredictiveInferenceWithResponse(ctx, &p, req));
}

Expected<api::InferenceResponse> Inferences::CreateLLM(const Context& ctx, Scope s,
                                                       const api::LLMInferenceCreateRequest& req) const {
  // The scope is treated as in CreatePredictive, but the request goes to its own path,
  // /kserve/deployments/llm. The answer still decodes to the same InferenceResponse.
  auto p = Teamed<api::KserveCreateLlmInferenceParams>(*c, s.Team);
  return Data<api::InferenceResponse>(c->KserveCreateLlmInferenceWithResponse(ctx, &p, req));
}

Status Inferences::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  // Scoped again, because a delete has no request object that could name the namespace.
  auto p = Scoped<api::KserveDeleteInferenceParams>(*c, s);
  return Check(c->KserveDeleteInferenceWithResponse(ctx, uid, &p));
}

// ---- NIM ----

tarnwell::Listing<api::NimDeploymentResponse> NimDeployments::List(const Context& ctx, Scope s) const {
  return ListAll<api::NimDeploymentResponse>(ctx, *c, &Client::NimListDeploymentsEachWithResponse,
                                             Scoped<api::NimListDeploymentsParams>(*c, s));
}

Expected<api::NimDeploymentResponse> NimDeployments::Get(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::NimGetDeploymentParams>(*c, s);
  return Data<api::NimDeploymentResponse>(c->NimGetDeploymentWithResponse(ctx, uid, &p));
}

Expected<api::NimDeploymentResponse> NimDeployments::Create(const Context& ctx, Scope s,
                                                            const api::NimDeploymentCreateRequest& req) const {
  // Using Scoped here would put the namespace in the query as well as in the request; only the
  // team belongs there.
  auto p = Teamed<api::NimCreateDeploymentParams>(*c, s.Team);
  return Data<api::NimDeploymentResponse>(c->NimCreateDeploymentWithResponse(ctx, &p, req));
}

Status NimDeployments::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::NimDeleteDeploymentParams>(*c, s);
  // A 404 comes back as a failed Status, so deleting something already gone is not treated as
  // success.
  return Check(c->NimDeleteDeploymentWithResponse(ctx, uid, &p));
}

}  // namespace zrk::inference
