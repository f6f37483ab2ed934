#pragma once
// The text as Redact reads it, for its tests.

#include <string>
#include <string_view>

namespace zrk::corvaneerr::detail {

// `text` as a reader decodes an echo of a request: each JSON escape, percent
// escape and HTML character reference as the bytes it stands for.
std::string Decoded(std::string_view text);

}  // namespace zrk::corvaneerr::detail
