#pragma once
// The one function of libidn2 the URL module uses, through a table of our
// own: the library is opened with dlopen on first use, so that commands which
// never show a link beyond ASCII start without it.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk::url::detail {

// The lookup form of `name` (UTF-8), by idn2_lookup_u8 with NFC input and
// UTS #46 non-transitional processing, and transitional processing where
// that refuses a disallowed character, as curl looks a name up. Fails with
// "loading libidn2: …" or "libidn2 refuses it: <the first refusal's reason>".
Expected<std::string> Idn2Lookup(std::string_view name);

}  // namespace zrk::url::detail
