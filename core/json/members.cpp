#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/base/gostr.hpp"
#include "core/json/json.hpp"

// Members of an answer found and decoded in the answer's own text, for texts
// as long as the HTTP layer takes (an identity provider's refusal), where a
// tree would take five times the text and a copy twice.

namespace zrk::json {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipBlanks(std::string_view t, std::size_t i) {
  while (i < t.size() && isBlank(t[i])) ++i;
  return i;
}

// The scans below read a text that json::Validate took as JSON.

// Past the string token that starts at i.
std::size_t stringEnd(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i + 1;
  }
  return t.size();
}

// Past the value that starts at i.
std::size_t valueEnd(std::string_view t, std::size_t i) {
  if (t[i] == '"') return stringEnd(t, i);
  if (t[i] == '{' || t[i] == '[') {
    for (int depth = 0; i < t.size();) {
      const char c = t[i];
      if (c == '"') {
        i = stringEnd(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !isBlank(t[i])) ++i;
  return i;
}

// Whether the key token names `key`; a key spelled with escapes is decoded
// (no spelling of these keys is longer than six bytes a character).
bool keyIs(std::string_view token, std::string_view key) {
  if (token.size() == key.size() + 2) return token.substr(1, key.size()) == key;
  if (token.size() > 6 * key.size() + 2) return false;
  auto decoded = json::Decode<std::string>(token);
  return decoded && *decoded == key;
}

struct Span {
  std::size_t b = std::string::npos, e = 0;
  explicit operator bool() const { return b != std::string::npos; }
  std::size_t size() const { return e - b; }
};

// The string tokens of the members `first` and `second` of the object at
// `at` (none for a member that is no string).
struct Spans {
  Span first, second;
};
Spans memberSpans(std::string_view t, std::size_t at, std::string_view first, std::string_view second) {
  Spans found;
  std::size_t i = skipBlanks(t, at + 1);
  while (i < t.size() && t[i] == '"') {
    const std::size_t k = i;
    i = stringEnd(t, k);
    const std::string_view key = t.substr(k, i - k);
    const std::size_t v = skipBlanks(t, skipBlanks(t, i) + 1);
    i = valueEnd(t, v);
    Span* slot = keyIs(key, second) ? &found.second : keyIs(key, first) ? &found.first : nullptr;
    // A key given twice keeps its later value, as a parse does.
    if (slot) *slot = t[v] == '"' ? Span{v, i} : Span{};
    i = skipBlanks(t, i);
    if (i < t.size() && t[i] == ',') i = skipBlanks(t, i + 1);
  }
  return found;
}

void appendUTF8(char* out, std::size_t& n, char32_t cp) {
  if (cp < 0x80) {
    out[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (cp >> 6));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (cp >> 12));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (cp >> 18));
    out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hexOf(std::string_view t, std::size_t at) {
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = i < t.size() ? t[i] : 'x';
    const int h = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes the string token `s` of `text` to text's front, as the JSON
// reader decodes it (a byte of no UTF-8, or a lone surrogate, as U+FFFD);
// with kWrite false, only whether the decoded text stays behind the text
// read (a byte of no UTF-8 grows to three).
template <bool kWrite>
bool decodeToFront(std::string& text, Span s, std::size_t& decoded) {
  const std::string_view t(text);
  char* out = text.data();
  std::size_t r = s.b + 1, w = 0;
  const std::size_t end = s.e - 1;
  auto put = [&](const char* bytes, std::size_t n) {
    if (w + n > r) return false;
    if (kWrite) std::memmove(out + w, bytes, n);
    w += n;
    return true;
  };
  while (r < end) {
    std::size_t run = r;
    while (run < end && t[run] != '\\' && static_cast<unsigned char>(t[run]) < 0x80) ++run;
    if (run > r) {
      const std::size_t from = r;
      r = run;
      if (!put(t.data() + from, run - from)) return false;
      continue;
    }
    char piece[8];
    std::size_t n = 0;
    if (t[r] != '\\') {
      const gostr::Rune rune = gostr::DecodeRune(t.substr(r, end - r));
      if (rune.width > 1) {
        std::memcpy(piece, t.data() + r, rune.width);
        n = rune.width;
      } else {
        appendUTF8(piece, n, gostr::kRuneError);
      }
      r += std::max<std::size_t>(rune.width, 1);
    } else {
      const char e = t[r + 1];
      r += 2;
      switch (e) {
        case 'b':
          piece[n++] = '\b';
          break;
        case 'f':
          piece[n++] = '\f';
          break;
        case 'n':
          piece[n++] = '\n';
          break;
        case 'r':
          piece[n++] = '\r';
          break;
        case 't':
          piece[n++] = '\t';
          break;
        case 'u': {
          char32_t cp = static_cast<char32_t>(hexOf(t, r));
          r += 4;
          if (cp >= 0xD800 && cp < 0xE000) {
            // A high surrogate and an escaped low one make a pair; anything else is replaced.
            const int lo = cp < 0xDC00 && r + 6 <= end && t[r] == '\\' && t[r + 1] == 'u' ? hexOf(t, r + 2) : -1;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              r += 6;
            } else {
              cp = gostr::kRuneError;
            }
          }
          appendUTF8(piece, n, cp);
          break;
        }
        default:
          piece[n++] = e;  // '"', '\\', '/'
      }
    }
    if (!put(piece, n)) return false;
  }
  decoded = w;
  return true;
}

}  // namespace

bool KeepStringMembers(std::string& text, std::size_t at, std::string_view first, std::string_view second,
                       std::size_t rewritten) {
  if (at >= text.size()) return false;
  auto kind = Validate(std::string_view(text).substr(at));
  if (!kind || *kind != Kind::Object) return false;
  at = skipBlanks(text, at);  // (the object's brace)
  auto [one, two] = memberSpans(text, at, first, second);
  if (one.size() + two.size() <= rewritten) {
    // written anew in the platform's form, as every JSON text zrk writes
    std::string kept = "{";
    for (auto [key, span] : {std::pair{first, one}, std::pair{second, two}}) {
      if (!span) continue;
      if (kept.size() > 1) kept += ',';
      AppendQuoted(kept, key);
      kept += ':';
      auto decoded = Decode<std::string>(std::string_view(text).substr(span.b, span.size()));
      if (!decoded) return false;
      AppendQuoted(kept, *decoded);
    }
    kept += '}';
    text.replace(at, std::string::npos, kept);
    return true;
  }
  if (one && two && two.b < one.b) {
    // S M F becomes M F S: M (at least ,"first":) stays before both.
    const std::size_t m = one.b - two.e, d = two.size(), e = one.size();
    std::rotate(text.begin() + static_cast<std::ptrdiff_t>(two.b), text.begin() + static_cast<std::ptrdiff_t>(two.e),
                text.begin() + static_cast<std::ptrdiff_t>(one.e));
    one = {two.b + m, two.b + m + e};
    two = {one.e, one.e + d};
  }
  // Written from the front over the text read: before each token the object
  // held at least as many bytes as the cut writes there (its key, the colon,
  // the brace or comma before it).
  std::size_t w = at;
  auto put = [&](std::string_view s) {
    std::memmove(text.data() + w, s.data(), s.size());
    w += s.size();
  };
  auto keep = [&](Span s) { put(std::string_view(text).substr(s.b, s.size())); };
  const std::string firstKey = "\"" + std::string(first) + "\":", secondKey = "\"" + std::string(second) + "\":";
  put("{");
  if (one) {
    put(firstKey);
    keep(one);
  }
  if (two) {
    if (one) put(",");
    put(secondKey);
    keep(two);
  }
  put("}");
  text.resize(w);
  return true;
}

bool TakeStringMember(std::string& text, std::string_view key) {
  auto kind = Validate(text);
  if (!kind || *kind != Kind::Object) return false;
  const Span s = memberSpans(text, skipBlanks(text, 0), {}, key).second;
  if (!s) return false;
  std::size_t n = 0;
  if (decodeToFront<false>(text, s, n)) {
    (void)decodeToFront<true>(text, s, n);  // measured above: it fits
    text.resize(n);
    return true;
  }
  // Bytes of no UTF-8 grow past what was read: decoded beside it.
  auto decoded = Decode<std::string>(std::string_view(text).substr(s.b, s.size()));
  if (!decoded) return false;
  text = std::move(*decoded);
  return true;
}

std::optional<std::string> StringMember(std::string_view text, std::string_view key) {
  auto kind = Validate(text);
  if (!kind || *kind != Kind::Object) return std::nullopt;
  const Span s = memberSpans(text, skipBlanks(text, 0), {}, key).second;
  if (!s) return std::nullopt;
  auto decoded = Decode<std::string>(text.substr(s.b, s.size()));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace zrk::json
