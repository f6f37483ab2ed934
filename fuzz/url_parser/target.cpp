// The URL parser on arbitrary bytes, with the host names of a request and
// of a link a person opens: parsing must fail cleanly or give a URL whose
// text parses again, to the same URL, alone and resolved against a base.
// A link's ASCII form, when it has one, is ASCII and parses (with ASCII host
// names) to the URL of the link with the host in its ASCII form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/url.hpp"

namespace {

namespace url = zrk::url;

void roundTrips(const url::URL& u, url::HostNames hosts) {
  auto again = url::Parse(u.String(), hosts);
  if (!again || *again != u) std::abort();
}

void asciiFormParsesBack(std::string_view text) {
  auto w = url::ParseWritten(text, url::HostNames::kUnicode);
  if (!w) return;
  auto ascii = w->ASCII();
  if (!ascii) return;
  for (const char c : *ascii)
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  url::URL want = w->Parsed;
  if (want.Host) want.Host = *url::HostToASCII(*want.Host);
  auto again = url::Parse(*ascii);
  if (!again || *again != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto base = *url::Parse("https://auth.example:8443/a/b/c?q=1#f");
  for (const url::HostNames hosts : {url::HostNames::kASCII, url::HostNames::kUnicode}) {
    auto u = url::Parse(text, hosts);
    if (!u) continue;
    roundTrips(*u, hosts);
    if (u->Scheme.empty()) roundTrips(url::ResolveReference(base, *u), hosts);
  }
  asciiFormParsesBack(text);
  return 0;
}
