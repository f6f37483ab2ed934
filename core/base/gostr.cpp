/*
 * Builds text forms of strings, numbers and durations, and maps or compares letter case.
 * DecodeRune is the base of the string functions: Quote, EqualFold and the case mappings loop over
 * it and advance by the width it returns, which is at least 1 for non-empty input, so the loops
 * end. Character categories and case pairs come from utf8proc. No function keeps state between
 * calls.
 */
#include "core/base/gostr.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/base/strings.hpp"

namespace zrk::gostr {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Continuation bytes have the bit form 10xxxxxx.
bool Cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  // Width 1 lets the caller resume at the very next byte, so a broken sequence costs one error per
  // bad byte and does not swallow valid text after it.
  const Rune bad{kRuneError, 1};
  if (c0 < 0xC2 || c0 > 0xF4) return bad;  // continuation byte, overlong lead or beyond U+10FFFF
  if (c0 < 0xE0) {
    if (n < 2 || !Cont(p[1])) return bad;
    // C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
    return {char32_t((c0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  // The second byte's range depends on the lead: it rules out overlong forms,
  // surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // Without these limits E0 9F BF would decode to U+07FF, which fits in two bytes, ED A0 80 to the
  // surrogate U+D800, and F4 90 80 80 to U+110000.
  if (c0 == 0xE0)
    lo = 0xA0;
  else if (c0 == 0xED)
    hi = 0x9F;
  else if (c0 == 0xF0)
    lo = 0x90;
  else if (c0 == 0xF4)
    hi = 0x8F;
  if (n < 2 || p[1] < lo || p[1] > hi) return bad;
  if (c0 < 0xF0) {
    if (n < 3 || !Cont(p[2])) return bad;
    return {char32_t((c0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (n < 4 || !Cont(p[2]) || !Cont(p[3])) return bad;
  return {char32_t((c0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4};
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // Relies on the order of utf8proc's enum, where letters, marks, numbers, punctuation and symbols
  // lie in one run from LU to SO. Unassigned code points come before it; separators and controls
  // come after.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    Rune d = DecodeRune(s);
    char32_t r = d.rune;
    // The width tells an invalid byte from a real U+FFFD in the text, which decodes with width 3
    // and is kept as it is.
    if (d.width == 1 && r == kRuneError) {
      auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      s.remove_prefix(1);
      continue;
    }
    // Must come before the IsPrint test, because both characters are printable and would otherwise
    // be written unescaped.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(char(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(0, d.width));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            out.push_back(kHex[(r >> 4) & 0xF]);
            out.push_back(kHex[r & 0xF]);
          } else if (r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kHex[(r >> sh) & 0xF]);
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out.push_back(kHex[(r >> sh) & 0xF]);
          }
      }
    }
    s.remove_prefix(d.width);
  }
  out.push_back('"');
  return out;
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

std::string Fixed(double v, int precision) {
  // Handled here because fmt would spell these values "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // fmt rounds the exact binary value, ties to even, and keeps "-0".
  return fmt::format("{:.{}f}", v, precision < 0 ? 0 : precision);
}

std::string RoundHalfEven0(double v) { return Fixed(v, 0); }

namespace {
// Writes the fraction of v / 10^prec as ".ddd" without trailing zeros (nothing
// when it is zero) in front of `tail`; returns v / 10^prec.
std::uint64_t Frac(std::string& tail, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = v % 10;
    // Digits come from the right, and `print` stays on after the first non-zero one, which drops
    // trailing zeros only. For v = 1500 and prec = 3 the two zeros are skipped, ".5" goes in front
    // of the tail and 1 is returned.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), char('0' + digit));
    v /= 10;
  }
  if (print) tail.insert(0, "." + digits);
  return v;
}
}  // namespace

// Builds the text from right to left, unit first, each larger part inserted in front. For
// 3,723,500,000,000 ns, Frac leaves 3723 and ".5s"; 3723 % 60 gives "3.5s", 62 % 60 adds "2m" and
// the remaining 1 adds "1h", so the result is "1h2m3.5s".
std::string Duration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Two's-complement negation keeps the most negative value right.
  std::uint64_t u = neg ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  // Below one second a single unit is used, with its fraction: 1500 ns is 1.5 microseconds.
  if (u < 1'000'000'000ULL) {
    int prec;
    std::string unit;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";  // micro sign
    } else {
      prec = 6;
      unit = "ms";
    }
    out = unit;
    u = Frac(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    u = Frac(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      // Hours are the largest unit and are not reduced: 90 days give "2160h0m0s".
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

namespace {

char32_t Lower(char32_t r) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))); }
char32_t Upper(char32_t r) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r))); }

template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  // Just a first guess: mapping can change the byte length, as the three-byte Kelvin sign becomes
  // a one-byte "k".
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, w] = DecodeRune(s);
    s.remove_prefix(w);
    AppendUTF8(out, f(r));
  }
  return out;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto ra = DecodeRune(a);
    auto rb = DecodeRune(b);
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
    // Invalid bytes all decode to U+FFFD, so two different ones count as equal here.
    if (ra.rune == rb.rune) continue;
    // Both mappings: the long s only meets "s" through its upper case.
    if (Lower(ra.rune) == Lower(rb.rune) || Upper(ra.rune) == Upper(rb.rune)) continue;
    return false;
  }
  // The loop stops at the shorter input, so a left-over tail means the strings differ, as with
  // "aw" and "aws".
  return a.empty() && b.empty();
}

std::string ToLower(std::string_view s) { return MapRunes(s, Lower); }
std::string ToUpper(std::string_view s) { return MapRunes(s, Upper); }

}  // namespace zrk::gostr
