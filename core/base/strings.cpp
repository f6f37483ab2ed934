#include "core/base/strings.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/gostr.hpp"

namespace zrk {

namespace {

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Characters that YAML lets stand in a double-quoted scalar as they are:
// printable ones other than the quote and the backslash. NEL, LS and PS are
// line breaks to some readers and the BOM a stream marker, so they are
// escaped too.
bool yamlPrintable(char32_t r) {
  if (r == '"' || r == '\\') return false;
  if (r >= 0x20 && r <= 0x7E) return true;
  if (r == 0x85 || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  return (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

bool isPlainASCII(unsigned char b) { return b >= 0x20 && b < 0x7f; }

// Whether the eight bytes at q are all printable ASCII, checked together:
// a byte below 0x20 borrows into its high bit, 0x7f carries into it, and
// any from 0x80 has it.
bool plainASCII8(const char* q) {
  constexpr std::uint64_t kOne = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  std::uint64_t w;
  std::memcpy(&w, q, 8);
  return ((((w - 0x20 * kOne) & ~w) | w | (w + kOne)) & kHigh) == 0;
}

// Calls fn(rune, bytes, valid) for each rune of s.
template <class F>
void eachRune(std::string_view s, F&& fn) {
  while (!s.empty()) {
    const gostr::Rune r = gostr::DecodeRune(s);
    const bool valid = !(r.rune == gostr::kRuneError && r.width == 1);
    fn(r.rune, s.substr(0, r.width), valid);
    s.remove_prefix(r.width);
  }
}

// Appends "\\" `kind` and the lower-case hex digits of `v`, at least
// `digits` of them ("\x1b", "\u009b"): written here, not formatted, as a
// text of controls has one for each byte.
void appendHexEscape(std::string& out, char kind, unsigned v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
  char escape[10] = {'\\', kind};
  for (int i = 0; i < digits; ++i) escape[2 + i] = kHex[(v >> (4 * (digits - 1 - i))) & 0xf];
  out.append(escape, static_cast<std::size_t>(2 + digits));
}

}  // namespace

bool RearrangesText(char32_t r) {
  return (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069) || r == 0x2028 || r == 0x2029;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, w] = gostr::DecodeRune(s);
    if (!IsUnicodeSpace(r)) break;
    s.remove_prefix(w);
  }
  while (!s.empty()) {
    // The last rune starts at the last byte that is not a continuation byte.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [r, w] = gostr::DecodeRune(s.substr(start));
    if (w != s.size() - start || !IsUnicodeSpace(r)) break;
    s.remove_suffix(w);
  }
  return s;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void AppendUTF8(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = gostr::kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string YAMLQuote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string YAMLQuotePrintable(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const gostr::Rune d = gostr::DecodeRune(s);
    s.remove_prefix(d.width);
    const char32_t r = d.rune;
    if (yamlPrintable(r)) {
      AppendUTF8(out, r);
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (r <= 0xFF)
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(r));
        else if (r <= 0xFFFF)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(r));
        else
          out += fmt::format("\\U{:08X}", static_cast<unsigned>(r));
    }
  }
  out += '"';
  return out;
}

std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::size_t PrintableASCIIPrefix(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    // the bytes that are not printable, sixteen at a time; bytes from 0x80
    // on compare as negative
    const __m128i low = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
    auto notPlain = [&](const char* q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, del));
      return static_cast<unsigned>(_mm_movemask_epi8(plain)) ^ 0xffffu;
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      if (const unsigned m = notPlain(p + i)) return i + static_cast<std::size_t>(std::countr_zero(m));
    if (i == n) return n;
    // the last sixteen, overlapping those checked
    const unsigned m = notPlain(p + n - 16);
    return m ? n - 16 + static_cast<std::size_t>(std::countr_zero(m)) : n;
  }
#endif
  std::size_t i = 0;
  while (i + 8 <= n && plainASCII8(p + i)) i += 8;
  // the last eight bytes, overlapping those checked
  if (i + 8 > n && n >= 8 && plainASCII8(p + n - 8)) return n;
  while (i < n && isPlainASCII(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

std::string ShowControls(std::string_view s) {
  std::string out;
  AppendShown(out, s);
  return out;
}

void AppendShown(std::string& out, std::string_view s) {
  // printable ASCII and line breaks, as they are
  std::size_t plain = PrintableASCIIPrefix(s);
  while (plain < s.size() && s[plain] == '\n') plain += 1 + PrintableASCIIPrefix(s.substr(plain + 1));
  if (plain == s.size()) {
    out.append(s);
    return;
  }
  // room for some escapes: a long text is then not moved for one of them
  out.reserve(out.size() + s.size() + s.size() / 8);
  out.append(s.substr(0, plain));
  eachRune(s.substr(plain), [&](char32_t r, std::string_view bytes, bool valid) {
    if (!valid) {
      // a byte of no character: a terminal would guess at it
      appendHexEscape(out, 'x', static_cast<unsigned char>(bytes[0]), 2);
      return;
    }
    if (r == U'\n' || (r >= 0x20 && r < 0x7f) || (r > 0x9f && !RearrangesText(r))) {
      out.append(bytes);
      return;
    }
    switch (r) {
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
      default:
        if (r < 0x80) {
          appendHexEscape(out, 'x', static_cast<unsigned>(r), 2);
        } else {
          appendHexEscape(out, 'u', static_cast<unsigned>(r), 4);
        }
    }
  });
}

}  // namespace zrk
