#pragma once
// A 128-bit identifier in its 36-character text form, e.g.
// "123e4567-e89b-12d3-a456-426614174000".

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The all-zero UUID.
  Uuid() = default;
  explicit Uuid(const Bytes& b) : bytes_(b) {}

  // Exactly 8-4-4-4-12 hexadecimal digits of either case joined by hyphens,
  // nothing before or after. Version and variant bits are not checked.
  static Expected<Uuid> Parse(std::string_view text);

  // Lower-case 36-character form.
  std::string String() const;

  const Bytes& Data() const { return bytes_; }
  bool IsNil() const { return bytes_ == Bytes{}; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace zrk
