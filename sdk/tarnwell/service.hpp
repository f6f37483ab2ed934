#pragma once
// What the headers of the typed cluster services need of the tarnwell
// package: the client by name, the scope record and the optional-filter
// rule. Their sources include the client and the generated operations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::tarnwell {

class Client;

// The team and namespace one request of a typed cluster service is scoped to.
struct Scope {
  std::string Team{};       // empty: the client's default team
  std::string Namespace{};  // empty: none

  // The `namespace` query parameter: Namespace, or none when it is empty.
  std::optional<std::string> NamespaceParam() const;
};

// Optional filters: an empty string, false or zero means "not given" and
// sends no key.
inline std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}
inline std::optional<bool> onlyTrue(bool b) { return b ? std::optional<bool>(true) : std::nullopt; }
inline std::optional<std::int64_t> nonZero(std::int64_t n) {
  return n != 0 ? std::optional<std::int64_t>(n) : std::nullopt;
}
inline std::optional<std::int64_t> positive(std::int64_t n) {
  return n > 0 ? std::optional<std::int64_t>(n) : std::nullopt;
}

}  // namespace zrk::tarnwell
