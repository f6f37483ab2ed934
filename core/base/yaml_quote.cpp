/*
 * Builds a quoted YAML scalar one byte at a time.
 */
#include "core/base/yaml_quote.hpp"

#include <fmt/format.h>

namespace zrk {

std::string YAMLQuote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as less than 0x20 where char is
  // signed.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace zrk
