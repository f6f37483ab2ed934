#include "sdk/inference/inference.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::inference {

namespace api = tarnwellapi;
using tarnwell::Check;
using tarnwell::collect;
using tarnwell::Data;

// ---- Dynamo ----

Expected<std::vector<api::DynamoDeploymentResponse>> DynamoDeployments::List(const Context& ctx,
                                                                             const std::string& team) const {
  return collect<api::DynamoDeploymentResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::DynamoListDeploymentsParams p;
    p.Team = c->TeamParam(team);
    p.Page = page;
    return tarnwell::List<api::DynamoDeploymentResponse>(c->DynamoListDeploymentsWithResponse(cx, &p));
  });
}

Expected<api::DynamoDeploymentResponse> DynamoDeployments::Get(const Context& ctx, const std::string& uid,
                                                               const std::string& team) const {
  api::DynamoGetDeploymentParams p;
  p.Team = c->TeamParam(team);
  return Data<api::DynamoDeploymentResponse>(c->DynamoGetDeploymentWithResponse(ctx, uid, &p));
}

Expected<api::DynamoDeploymentResponse> DynamoDeployments::Create(const Context& ctx, const std::string& team,
                                                                  const api::DynamoDeploymentCreateRequest& req) const {
  api::DynamoCreateDeploymentParams p;
  p.Team = c->TeamParam(team);
  return Data<api::DynamoDeploymentResponse>(c->DynamoCreateDeploymentWithResponse(ctx, &p, req));
}

Status DynamoDeployments::Delete(const Context& ctx, const std::string& uid, const std::string& team) const {
  api::DynamoDeleteDeploymentParams p;
  p.Team = c->TeamParam(team);
  return Check(c->DynamoDeleteDeploymentWithResponse(ctx, uid, &p));
}

// ---- KServe ----

Expected<std::vector<api::InferenceResponse>> Inferences::List(const Context& ctx, Scope s) const {
  return collect<api::InferenceResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::KserveListInferencesParams p;
    p.Team = c->TeamParam(s.Team);
    p.Namespace = s.NamespaceParam();
    p.Page = page;
    return tarnwell::List<api::InferenceResponse>(c->KserveListInferencesWithResponse(cx, &p));
  });
}

Expected<api::InferenceResponse> Inferences::Get(const Context& ctx, const std::string& uid, Scope s) const {
  api::KserveGetInferenceParams p;
  p.Team = c->TeamParam(s.Team);
  p.Namespace = s.NamespaceParam();
  return Data<api::InferenceResponse>(c->KserveGetInferenceWithResponse(ctx, uid, &p));
}

Expected<api::InferenceResponse> Inferences::CreatePredictive(const Context& ctx, Scope s,
                                                              const api::PredictiveInferenceCreateRequest& req) const {
  api::KserveCreatePredictiveInferenceParams p;
  p.Team = c->TeamParam(s.Team);
  return Data<api::InferenceResponse>(c->KserveCreatePredictiveInferenceWithResponse(ctx, &p, req));
}

Expected<api::InferenceResponse> Inferences::CreateLLM(const Context& ctx, Scope s,
                                                       const api::LLMInferenceCreateRequest& req) const {
  api::KserveCreateLlmInferenceParams p;
  p.Team = c->TeamParam(s.Team);
  return Data<api::InferenceResponse>(c->KserveCreateLlmInferenceWithResponse(ctx, &p, req));
}

Status Inferences::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  api::KserveDeleteInferenceParams p;
  p.Team = c->TeamParam(s.Team);
  p.Namespace = s.NamespaceParam();
  return Check(c->KserveDeleteInferenceWithResponse(ctx, uid, &p));
}

// ---- NIM ----

Expected<std::vector<api::NimDeploymentResponse>> NimDeployments::List(const Context& ctx, Scope s) const {
  return collect<api::NimDeploymentResponse>(ctx, [&](const Context& cx, std::int64_t page) {
    api::NimListDeploymentsParams p;
    p.Team = c->TeamParam(s.Team);
    p.Namespace = s.NamespaceParam();
    p.Page = page;
    return tarnwell::List<api::NimDeploymentResponse>(c->NimListDeploymentsWithResponse(cx, &p));
  });
}

Expected<api::NimDeploymentResponse> NimDeployments::Get(const Context& ctx, const std::string& uid, Scope s) const {
  api::NimGetDeploymentParams p;
  p.Team = c->TeamParam(s.Team);
  p.Namespace = s.NamespaceParam();
  return Data<api::NimDeploymentResponse>(c->NimGetDeploymentWithResponse(ctx, uid, &p));
}

Expected<api::NimDeploymentResponse> NimDeployments::Create(const Context& ctx, Scope s,
                                                            const api::NimDeploymentCreateRequest& req) const {
  api::NimCreateDeploymentParams p;
  p.Team = c->TeamParam(s.Team);
  return Data<api::NimDeploymentResponse>(c->NimCreateDeploymentWithResponse(ctx, &p, req));
}

Status NimDeployments::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  api::NimDeleteDeploymentParams p;
  p.Team = c->TeamParam(s.Team);
  p.Namespace = s.NamespaceParam();
  return Check(c->NimDeleteDeploymentWithResponse(ctx, uid, &p));
}

}  // namespace zrk::inference
