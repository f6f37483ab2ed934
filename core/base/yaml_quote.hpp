#pragma once
// YAML double-quoted scalars for the documents the program writes.

#include <string>
#include <string_view>

namespace zrk {

// s as a YAML double-quoted scalar: quote and backslash escaped, newline,
// tab and carriage return as \n \t \r, other control bytes as \xNN; other
// bytes (UTF-8 included) as they are.
std::string YAMLQuote(std::string_view s);

}  // namespace zrk
