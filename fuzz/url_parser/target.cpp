// The URL parser on arbitrary bytes (a provider's link, a Location header):
// parsing must fail cleanly or give a URL that its text parses back to, and
// resolving it against a fixed base must give a URL that does too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/url.hpp"

namespace {

void roundTrips(const zrk::url::URL& u) {
  auto again = zrk::url::Parse(u.String());
  if (!again || *again != u) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = zrk::url::Parse(text);
  if (!u) return 0;
  roundTrips(*u);
  static const auto base = *zrk::url::Parse("https://auth.example:8443/a/b/c?q=1#f");
  if (u->Scheme.empty()) roundTrips(zrk::url::ResolveReference(base, *u));
  return 0;
}
