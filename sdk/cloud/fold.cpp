/*
 * Compares and converts UTF-8 text one code point at a time, using utf8proc's simple mappings.
 * ToLower and ToUpper share Map, which decodes, maps and encodes again.
 */
#include "sdk/cloud/fold.hpp"

#include <utf8proc.h>

#include "core/base/gostr.hpp"

namespace zrk::cloud {

namespace {

char32_t Lower(char32_t r) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))); }
char32_t Upper(char32_t r) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r))); }

void Append(std::string& out, char32_t r) {
  // Four bytes is the longest UTF-8 encoding of a code point.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

template <class F>
std::string Map(std::string_view s, F f) {
  std::string out;
  // Only an estimate, since mapping can change the byte length: the Kelvin sign takes three bytes,
  // its lower case "k" one.
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, w] = gostr::DecodeRune(s);
    s.remove_prefix(w);
    Append(out, f(r));
  }
  return out;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto ra = gostr::DecodeRune(a);
    auto rb = gostr::DecodeRune(b);
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
    if (ra.rune == rb.rune) continue;
    // Both mappings: the long s only meets "s" through its upper case.
    if (Lower(ra.rune) == Lower(rb.rune) || Upper(ra.rune) == Upper(rb.rune)) continue;
    return false;
  }
  // If one text ran out first, as with "aw" and "aws", they differ.
  return a.empty() && b.empty();
}

std::string ToLower(std::string_view s) { return Map(s, Lower); }
std::string ToUpper(std::string_view s) { return Map(s, Upper); }

}  // namespace zrk::cloud
