/*
 * Fetches one JSON object over REST and copies its top-level members into a map, folding every
 * failure into an empty optional.
 */
#include "sdk/organizations/organizations.hpp"

namespace zrk::organizations {

std::optional<std::map<std::string, json::Value>> GetExtraAttributes(const Context& ctx, const config::Settings&,
                                                                     const auth::PersonaPtr&,
                                                                     client::RestClient& rest) {
  auto body = rest.Get(ctx, "/admin/management/organizations/extra-attributes");
  if (!body) return std::nullopt;
  auto v = json::Parse(*body);
  // Valid JSON such as [] or null also gives nullopt, while {} gives an empty map.
  if (!v || !v->is_object()) return std::nullopt;
  std::map<std::string, json::Value> out;
  for (auto& [k, val] : v->items()) out.emplace(k, val);
  return out;
}

}  // namespace zrk::organizations
