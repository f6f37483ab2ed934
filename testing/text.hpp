#pragma once
// Texts as tests compare them: documents without their layout, JSON parsed.

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace zrk::testkit {

// The whitespace of a document collapsed to single blanks, none at the ends.
std::string Squeeze(std::string_view s);

// The JSON in `text`; null, and a failed expectation, when it is not JSON.
json::Value Parsed(const std::string& text);

}  // namespace zrk::testkit
