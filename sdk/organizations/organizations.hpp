#pragma once
// The organisation's records on the platform's REST API.

#include <map>
#include <optional>
#include <string>

#include "core/base/context.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/config/config.hpp"

namespace zrk::organizations {

// The organisation's extra attributes (GET
// "/admin/management/organizations/extra-attributes" through `rest`); none
// when the request fails or the answer is not a JSON object. Never fails.
// Only `rest` is used.
std::optional<std::map<std::string, json::Value>> GetExtraAttributes(const Context& ctx,
                                                                     const config::Settings& settings,
                                                                     const auth::PersonaPtr& persona,
                                                                     client::RestClient& rest);

}  // namespace zrk::organizations
