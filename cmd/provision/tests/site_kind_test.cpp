// A deployer kind pairs its steps and its builder by type: a step or a
// builder of the other deployer does not fit its table.

#include <gtest/gtest.h>

#include <type_traits>

#include "cmd/provision/app_microcloud.hpp"

namespace zrk::cmd {
namespace {

namespace mc = microcloud;

TEST(SiteKind, TakesOnlyItsOwnDeployersStepsAndBuilder) {
  static_assert(std::is_constructible_v<SiteStepRun<mc::Deployer>, decltype(&mc::Deployer::VIP)>);
  static_assert(std::is_constructible_v<SiteStepRun<mc::SingleNodeDeployer>, decltype(&mc::SingleNodeDeployer::Purge)>);
  static_assert(!std::is_constructible_v<SiteStepRun<mc::Deployer>, decltype(&mc::SingleNodeDeployer::Preflight)>);
  static_assert(!std::is_constructible_v<SiteStepRun<mc::SingleNodeDeployer>, decltype(&mc::Deployer::Preflight)>);
  // The registration steps fit both.
  static_assert(std::is_constructible_v<SiteStepRun<mc::Deployer>, decltype(&runMicrocloudAccount)>);
  static_assert(std::is_constructible_v<SiteStepRun<mc::SingleNodeDeployer>, decltype(&runMicrocloudCluster)>);

  static_assert(std::is_constructible_v<SiteBuilder<mc::Deployer>, decltype(&buildSite<mc::Deployer>)>);
  static_assert(!std::is_constructible_v<SiteBuilder<mc::Deployer>, decltype(&buildSite<mc::SingleNodeDeployer>)>);
  static_assert(!std::is_constructible_v<SiteBuilder<mc::SingleNodeDeployer>, decltype(&buildSite<mc::Deployer>)>);
  SUCCEED();
}

}  // namespace
}  // namespace zrk::cmd
