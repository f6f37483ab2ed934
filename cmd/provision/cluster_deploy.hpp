#pragma once
// The request of `cluster deploy` and `cluster reconcile` to a cluster's
// tarnwell service.

#include <optional>
#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/any.hpp"
#include "sdk/cluster/cluster.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

// What reaches the service: anything with the two generated deploy
// operations (the tarnwell client, or a test double).
template <class D>
concept Deployer = requires(D& d, const Context& ctx, const tarnwellapi::DeployRequest& body) {
  d.DeployAddComponentsWithResponse(ctx, body);
  d.DeployRootWithResponse(ctx, body);
};

// PUT /deploy (reconcile, optionally for one component) or POST /deploy;
// the settings member is always sent.
template <Deployer D>
Expected<tarnwellapi::DeployResponse> sendDeploy(const Context& ctx, D& d, const cluster::Map& settings, bool reconcile,
                                                 const std::optional<std::string>& component) {
  tarnwellapi::DeployRequest body;
  body.Settings.emplace();
  for (const auto& [k, v] : settings) body.Settings->emplace(k, json::Any(v));
  if (reconcile) {
    if (component) body.TargetComponent = *component;
    return tarnwell::Data<tarnwellapi::DeployResponse>(d.DeployAddComponentsWithResponse(ctx, body));
  }
  if (component) return Fail("--component applies only to reconcile");
  return tarnwell::Data<tarnwellapi::DeployResponse>(d.DeployRootWithResponse(ctx, body));
}

}  // namespace zrk::cmd
