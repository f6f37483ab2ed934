/*
 * Builds the provider list from a constant table and answers lookups on it. NewSDK copies each
 * table row into the SDK, and List and Get then return copies from that list.
 */
#include "sdk/cloud/cloud.hpp"

#include <map>

#include "core/base/gostr.hpp"

namespace zrk::cloud {

namespace {

// Filled once at start-up, read only afterwards. Two keys share "On-Prem".
const std::map<std::string, CloudConfig>& providers() {
  // The map is sorted by key, so lists come out as aws, azure, gcp, lxd, on_prem whatever the
  // order written here.
  static const std::map<std::string, CloudConfig> table = {
      {"aws", {"AWS", {"ec2", "eks"}}},
      {"gcp", {"GCP", {"gce", "gke"}}},
      {"azure", {"Azure", {"azure-vm", "aks"}}},
      {"on_prem", {"On-Prem", {"bare-metal", "k8s"}}},
      {"lxd", {"On-Prem", {"lxd"}}},
  };
  return table;
}

}  // namespace

SDK NewSDK() {
  SDK sdk;
  for (const auto& [key, row] : providers())
    sdk.clouds_.push_back(
        Cloud{.ID = key, .CorvaneProviderLabel = row.Label, .Substrates = row.Substrates, .Enabled = true});
  return sdk;
}

std::vector<Cloud> SDK::List(bool enabledOnly, std::optional<std::string_view> label) const {
  std::vector<Cloud> out;
  for (const auto& c : clouds_) {
    if (enabledOnly && !c.Enabled) continue;
    // An absent label skips this test, while an empty one is compared and matches no provider.
    if (label && !gostr::EqualFold(c.CorvaneProviderLabel, *label)) continue;
    out.push_back(c);
  }
  return out;
}

std::optional<Cloud> SDK::Get(std::string_view id) const {
  for (const auto& c : clouds_)
    if (gostr::EqualFold(c.ID, id)) return c;
  return std::nullopt;
}

}  // namespace zrk::cloud
