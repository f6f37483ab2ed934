#pragma once
// The request of `cluster deploy` and `cluster reconcile` to a cluster's
// tarnwell service.

#include <optional>
#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/cluster/cluster.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

// What reaches the service: anything with the two generated deploy
// operations that take a written body (the tarnwell client, or a test
// double).
template <class D>
concept Deployer = requires(D& d, const Context& ctx, std::string body) {
  d.DeployAddComponentsWithBodyWithResponse(ctx, "application/json", body);
  d.DeployRootWithBodyWithResponse(ctx, "application/json", body);
};

// The body of a deploy request, as the generated request writes it: the
// settings (an object's text, taken), then the target component if any.
std::string deployBody(std::string settings, const std::optional<std::string>& component);

// PUT /deploy (reconcile, optionally for one component) or POST /deploy;
// the settings member is always sent.
template <Deployer D>
Expected<tarnwellapi::DeployResponse> sendDeploy(const Context& ctx, D& d, std::string settings, bool reconcile,
                                                 const std::optional<std::string>& component) {
  if (!reconcile && component) return Fail("--component applies only to reconcile");
  std::string body = deployBody(std::move(settings), component);
  if (reconcile)
    return tarnwell::Data<tarnwellapi::DeployResponse>(
        d.DeployAddComponentsWithBodyWithResponse(ctx, "application/json", std::move(body)));
  return tarnwell::Data<tarnwellapi::DeployResponse>(
      d.DeployRootWithBodyWithResponse(ctx, "application/json", std::move(body)));
}

}  // namespace zrk::cmd
