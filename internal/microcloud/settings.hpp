#pragma once
// Site settings: a YAML template whose ${NAME} references are filled from
// values read off the live site (or the environment), parsed into the map
// that the cluster record carries.

#include <map>
#include <string>
#include <string_view>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "internal/microcloud/inventory.hpp"
#include "internal/microcloud/remote.hpp"

namespace zrk::microcloud {

using SiteValueMap = std::map<std::string, std::string>;

Expected<SiteValueMap> siteValues(const Context& ctx, Runner& runner, const std::string& clusterName,
                                  const std::string& rgwHost, bool dashboard, const Node& node,
                                  const std::string& dashboardHost);
Expected<std::string> monEndpoints(std::string_view dump);
// The settings as a JSON object, read by core/yaml as every settings file is
// (scalars typed as the YAML 1.2 core schema reads them, explicit tags
// honoured); a filled reference keeps the way its scalar was written.
Expected<json::Value> RenderSettings(std::string_view tmpl, const SiteValueMap& values);
// 24 random bytes, URL-safe base64 without padding.
Expected<std::string> randomSecret();

}  // namespace zrk::microcloud
