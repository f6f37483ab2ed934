#pragma once
// URL-safe base64 ("-" and "_") without padding, as JWT segments and PKCE
// values use it.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk {

std::string Base64URLEncode(std::string_view bytes);

// Strict: only the URL-safe alphabet, no "=" and no white space. Fails as
// "illegal base64 data at input byte N" or, for a length no encoding has,
// "illegal base64 data: bad length".
Expected<std::string> Base64URLDecode(std::string_view text);

}  // namespace zrk
