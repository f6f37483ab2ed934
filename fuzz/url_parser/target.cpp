// The URL parser on arbitrary bytes, with the host names of a request and
// of a link a person opens: parsing must fail cleanly or give a URL whose
// text parses again, to the same URL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace url = zrk::url;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const url::HostNames hosts : {url::HostNames::kASCII, url::HostNames::kUnicode}) {
    auto u = url::Parse(text, hosts);
    if (!u) continue;
    auto again = url::Parse(u->String(), hosts);
    if (!again || again->String() != u->String()) std::abort();
    (void)url::ResolveReference(*u, *again).String();
  }
  return 0;
}
