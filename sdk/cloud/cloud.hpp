#pragma once
// The cloud providers that the platform knows: a fixed table, read without
// network or sign-in.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"

namespace zrk::cloud {

// One row of the provider table.
struct CloudConfig {
  std::string Label;
  std::vector<std::string> Substrates;
};

// One provider as the system presents it.
struct Cloud {
  std::string ID;                       // "id", the provider key
  std::string CorvaneProviderLabel;     // "corvaneProviderLabel"
  std::vector<std::string> Substrates;  // "substrates"
  bool Enabled = false;                 // "enabled"
  bool operator==(const Cloud&) const = default;
};

class SDK {
 public:
  // Providers whose Enabled is false are left out when enabledOnly is set;
  // with a label, only those whose label equals it under case folding.
  std::vector<Cloud> List(bool enabledOnly, std::optional<std::string_view> label = std::nullopt) const;
  // The first provider whose ID equals `id` under case folding.
  std::optional<Cloud> Get(std::string_view id) const;

 private:
  friend SDK NewSDK();
  std::vector<Cloud> clouds_;
};

// One Cloud per row of the provider table, every one enabled.
SDK NewSDK();

}  // namespace zrk::cloud

template <>
struct zrk::json::Record<zrk::cloud::Cloud> {
  using T = zrk::cloud::Cloud;
  static constexpr auto fields =
      std::make_tuple(json::Field("id", &T::ID), json::Field("corvaneProviderLabel", &T::CorvaneProviderLabel),
                      json::Field("substrates", &T::Substrates), json::Field("enabled", &T::Enabled));
};
