#pragma once
// The one function of libidn2 the URL module uses, through a table of our
// own: the library is opened with dlopen on first use, so that commands which
// never show a link beyond ASCII start without it.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk::url::detail {

// The lookup form of one label (UTF-8, no full stop), by idn2_lookup_u8 with
// NFC input and UTS #46 non-transitional processing, as a browser converts
// it. Where that refuses a disallowed character (an emoji) or breaks its
// bidi rule, the transitional form, unless the label holds a character the
// two map differently (ß, ς, ZWJ, ZWNJ); that form is not checked against
// any bidi rule. Fails with "loading libidn2: …" or "libidn2 refuses it:
// <the non-transitional refusal's reason>".
Expected<std::string> Idn2Lookup(std::string_view label);

}  // namespace zrk::url::detail
