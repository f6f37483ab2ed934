#include "core/base/strings.hpp"

#include <fmt/format.h>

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

}  // namespace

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

}  // namespace zrk
