#pragma once
// Unicode case mapping of UTF-8 text, for provider names and labels typed by
// users. Bytes that are not valid UTF-8 come out as U+FFFD.

#include <string>
#include <string_view>

namespace zrk::cloud {

// Equal under simple Unicode case folding ("AWS" and "aws", "K" and the
// Kelvin sign).
bool EqualFold(std::string_view a, std::string_view b);

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

}  // namespace zrk::cloud
