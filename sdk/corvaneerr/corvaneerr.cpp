#include "sdk/corvaneerr/corvaneerr.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"

namespace zrk::corvaneerr {

zrk::Error ToError(AbortError e) {
  std::string text = e.Message;
  std::optional<zrk::Error> cause = e.OriginalError;
  return zrk::Error::Typed(std::move(text), std::move(e), std::move(cause));
}

zrk::Error ToError(AuthenticationError e) {
  std::string text = e.Message;
  return zrk::Error::Typed(std::move(text), std::move(e));
}

zrk::Error NewAbortError(std::string message, std::string subject, std::string log_message) {
  return ToError(AbortError{std::move(message), std::move(subject), std::move(log_message), false, std::nullopt});
}

zrk::Error NewAuthenticationError(std::string message, std::string subject, std::string log_message) {
  AuthenticationError e;
  e.Message = std::move(message);
  e.Subject = std::move(subject);
  e.LogMessage = std::move(log_message);
  return ToError(std::move(e));
}

bool IsAuthenticationError(const zrk::Error& err) { return err.Has<AuthenticationError>(); }

namespace {

// The payload of type P of this node itself, not of a later one.
template <class P>
const P* own(const zrk::Error& node) {
  const P* p = node.Find<P>();
  if (!p) return nullptr;
  auto cause = node.Cause();
  return cause && cause->Find<P>() == p ? nullptr : p;
}

// Bounds the parse attempts of a text with many braces.
constexpr int kMaxObjectStarts = 16;

}  // namespace

std::vector<LogDetail> LogDetails(const zrk::Error& err) {
  std::vector<LogDetail> out;
  for (std::optional<zrk::Error> node = err; node; node = node->Cause()) {
    const std::string* log = nullptr;
    if (const auto* a = own<AbortError>(*node)) log = &a->LogMessage;
    if (const auto* e = own<AuthenticationError>(*node)) log = &e->LogMessage;
    if (log && !log->empty()) out.push_back({CutAnswer(*log), node->Cause()});
  }
  return out;
}

std::vector<std::string> LogMessages(const zrk::Error& err) {
  std::vector<std::string> out;
  for (LogDetail& d : LogDetails(err)) out.push_back(std::move(d.Text));
  return out;
}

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

// The string tokens of the members "error" and "error_description" of the
// object at `at`.
struct OAuthSpans {
  Span err, desc;
};
OAuthSpans oauthSpans(std::string_view t, std::size_t at, std::string_view descKey = "error_description") {
  OAuthSpans found;
  std::size_t i = skipBlanks(t, at + 1);
  while (i < t.size() && t[i] == '"') {
    const std::size_t k = i;
    i = stringEnd(t, k);
    const std::string_view key = t.substr(k, i - k);
    const std::size_t v = skipBlanks(t, skipBlanks(t, i) + 1);
    i = valueEnd(t, v);
    Span* slot = keyIs(key, descKey) ? &found.desc : keyIs(key, "error") ? &found.err : nullptr;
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

// Cuts the object at `at`, which ends `text`, to {"error":…,"error_description":…},
// the string tokens as they stand. Written from the front over the text
// read: before each token the object held at least as many bytes as the
// cut writes there (its key, the colon, the brace or comma before it).
void cutObject(std::string& text, std::size_t at) {
  auto [err, desc] = oauthSpans(text, at);
  if (err && desc && desc.b < err.b) {
    // D M E becomes M E D: M (at least ,"error":) stays before both.
    const std::size_t m = err.b - desc.e, d = desc.size(), e = err.size();
    std::rotate(text.begin() + desc.b, text.begin() + desc.e, text.begin() + err.e);
    err = {desc.b + m, desc.b + m + e};
    desc = {err.e, err.e + d};
  }
  std::size_t w = at;
  auto put = [&](std::string_view s) {
    std::memmove(text.data() + w, s.data(), s.size());
    w += s.size();
  };
  auto keep = [&](Span s) { put(std::string_view(text).substr(s.b, s.size())); };
  put("{");
  if (err) {
    put(R"("error":)");
    keep(err);
  }
  if (desc) {
    put(err ? R"(,"error_description":)" : R"("error_description":)");
    keep(desc);
  }
  put("}");
  text.resize(w);
}

// Replaces each `from` in `text` with kSecretMark, which is not longer.
void markAll(std::string& text, std::string_view from) {
  std::size_t r = text.find(from);
  if (r == std::string::npos) return;
  std::size_t w = r;
  while (r != std::string::npos) {
    std::memcpy(text.data() + w, kSecretMark.data(), kSecretMark.size());
    w += kSecretMark.size();
    r += from.size();
    const std::size_t next = text.find(from, r);
    const std::size_t end = next == std::string::npos ? text.size() : next;
    std::memmove(text.data() + w, text.data() + r, end - r);
    w += end - r;
    r = next;
  }
  text.resize(w);
}

}  // namespace

void CutAnswerInPlace(std::string& text) {
  std::size_t at = text.find('{');
  for (int tries = 0; at != std::string::npos && tries < kMaxObjectStarts; ++tries) {
    auto kind = json::Validate(std::string_view(text).substr(at));
    if (kind && *kind == json::Kind::Object) return cutObject(text, at);
    at = text.find('{', at + 1);
  }
}

bool TakeMember(std::string& text, std::string_view key) {
  auto kind = json::Validate(text);
  if (!kind || *kind != json::Kind::Object) return false;
  const Span s = oauthSpans(text, skipBlanks(text, 0), key).desc;
  if (!s) return false;
  std::size_t n = 0;
  if (decodeToFront<false>(text, s, n)) {
    (void)decodeToFront<true>(text, s, n);  // measured above: it fits
    text.resize(n);
    return true;
  }
  // Bytes of no UTF-8 grow past what was read: decoded beside it.
  auto decoded = json::Decode<std::string>(std::string_view(text).substr(s.b, s.size()));
  if (!decoded) return false;
  text = std::move(*decoded);
  return true;
}

std::optional<std::string> StringMember(std::string_view text, std::string_view key) {
  auto kind = json::Validate(text);
  if (!kind || *kind != json::Kind::Object) return std::nullopt;
  const Span s = oauthSpans(text, skipBlanks(text, 0), key).desc;
  if (!s) return std::nullopt;
  auto decoded = json::Decode<std::string>(text.substr(s.b, s.size()));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string CutAnswer(std::string_view text) {
  std::string out(text);
  CutAnswerInPlace(out);
  return out;
}

void Redact(std::string& text, std::span<const std::string_view> secrets) {
  std::vector<std::string> spellings;
  auto add = [&](std::string s) {
    if (std::ranges::find(spellings, s) == spellings.end()) spellings.push_back(std::move(s));
  };
  for (std::string_view secret : secrets) {
    if (secret.size() < kMinSecretBytes) continue;
    add(std::string(secret));
    // An echoed form holds the value as the form was sent.
    add(url::QueryEscape(secret));
    // A JSON echo escapes it, perhaps "/" too.
    std::string escaped = json::Marshal(json::Value(std::string(secret)));
    escaped = escaped.substr(1, escaped.size() - 2);
    std::string slashed;
    for (char c : escaped) slashed += c == '/' ? std::string_view("\\/") : std::string_view(&c, 1);
    add(std::move(escaped));
    add(std::move(slashed));
  }
  // The longest first, so that no spelling is left in part.
  std::ranges::sort(spellings, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& s : spellings) markAll(text, s);
}

namespace {

// The length of the longest start of `text`, ending on a character's
// boundary, that the error line shows in kExcerptBytes.
std::size_t excerptEnd(std::string_view text) {
  std::size_t shown = 0, at = 0;
  while (at < text.size()) {
    const std::size_t width = gostr::DecodeRune(text.substr(at)).width;
    const std::string_view bytes = text.substr(at, width);
    const unsigned char c = static_cast<unsigned char>(bytes[0]);
    const bool plain = width == 1 && ((c >= 0x20 && c < 0x7f) || c == '\n');
    const std::size_t cost = plain ? 1 : ShowControls(bytes).size();
    if (shown + cost > kExcerptBytes) break;
    shown += cost;
    at += width;
  }
  return at;
}

// Excerpt of `text` whose shown part ends at `at`.
std::string cutAt(std::string_view text, std::size_t at) {
  if (at == text.size()) return std::string(text);
  const std::size_t left = text.size() - at;
  return fmt::format("{}… ({} more {} left out)", text.substr(0, at), left, left == 1 ? "byte" : "bytes");
}

}  // namespace

std::string Excerpt(std::string_view text) { return cutAt(text, excerptEnd(text)); }

bool ExcerptCuts(std::string_view text) { return excerptEnd(text) != text.size(); }

namespace detail {

Quote MakeQuote(std::string_view before, std::string_view whole, std::string_view after) {
  // One walk of the text decides the cut and whether there is one.
  const std::size_t at = excerptEnd(whole);
  Quote q;
  q.Text = fmt::format("{}{}{}", before, cutAt(whole, at), after);
  q.At = before.size();
  q.Shown = q.Text.size() - before.size() - after.size();
  q.Cut = at != whole.size();
  return q;
}

}  // namespace detail

zrk::Error Quoting(std::string_view before, std::string whole, std::string_view after) {
  detail::Quote q = detail::MakeQuote(before, whole, after);
  if (!q.Cut) return zrk::Error::New(std::move(q.Text));
  return zrk::Error::Typed(std::move(q.Text), Quoted{q.At, q.Shown, std::move(whole), {}});
}

}  // namespace zrk::corvaneerr
