#include "core/url/url.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <utf8proc.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/url/idn2.hpp"

namespace zrk::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsUnreserved(unsigned char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }
bool IsSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

Error Invalid(std::string_view what) { return Error::Format("parse URL: {}", what); }

Error BadEscape(std::string_view s, size_t i) { return Error::Format("invalid URL escape \"{}\"", s.substr(i, 3)); }

enum class Part { kUserInfo, kPath, kQuery, kFragment };

bool AllowedRaw(Part part, unsigned char c) {
  if (IsUnreserved(c) || IsSubDelim(c)) return true;
  switch (part) {
    case Part::kUserInfo:
      return c == ':';
    case Part::kPath:
      return c == ':' || c == '@' || c == '/';
    case Part::kQuery:
    case Part::kFragment:
      return c == ':' || c == '@' || c == '/' || c == '?';
  }
  return false;
}

// Keeps valid escapes as they are and escapes the bytes that may not stand
// raw in the component.
Expected<std::string> NormalizeComponent(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))
        return std::unexpected(Invalid(BadEscape(s, i).Text()));
      out.append(s.substr(i, 3));
      i += 2;
    } else if (AllowedRaw(part, c)) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// A registered name or IPv4 address: unreserved, sub-delims and escapes;
// with kUnicode, characters beyond ASCII in valid UTF-8 as well.
Status CheckRegName(std::string_view h, HostNames hosts) {
  for (size_t i = 0; i < h.size(); ++i) {
    const auto c = static_cast<unsigned char>(h[i]);
    if (c >= 0x80 && hosts == HostNames::kUnicode) {
      const gostr::Rune r = gostr::DecodeRune(h.substr(i));
      if (r.rune == gostr::kRuneError && r.width == 1)
        return std::unexpected(Invalid(fmt::format("invalid UTF-8 (byte {:#04x}) in host name", c)));
      i += r.width - 1;
    } else if (c == '%') {
      if (i + 2 >= h.size() || !IsHex(h[i + 1]) || !IsHex(h[i + 2]))
        return std::unexpected(Invalid(BadEscape(h, i).Text()));
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c)) {
      return std::unexpected(Invalid(fmt::format("invalid character \"{}\" in host name", h.substr(i, 1))));
    }
  }
  return {};
}

// The bracketed form of an IP literal, brackets excluded: hex digits, ':',
// '.', and an escaped zone after "%25".
Status CheckIPLiteral(std::string_view h) {
  if (h.empty()) return std::unexpected(Invalid("empty IP literal in host"));
  for (size_t i = 0; i < h.size(); ++i) {
    const auto c = static_cast<unsigned char>(h[i]);
    if (c == '%') {
      if (i + 2 >= h.size() || !IsHex(h[i + 1]) || !IsHex(h[i + 2]))
        return std::unexpected(Invalid(BadEscape(h, i).Text()));
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') {
      return std::unexpected(Invalid(fmt::format("invalid character \"{}\" in host name", h.substr(i, 1))));
    }
  }
  return {};
}

// Sets `written` to the host's bytes within `auth`.
Status ParseAuthority(std::string_view auth, HostNames hosts, URL& u, std::string_view& written) {
  std::string_view hostport = auth;
  if (const size_t at = auth.rfind('@'); at != std::string_view::npos) {
    auto ui = NormalizeComponent(auth.substr(0, at), Part::kUserInfo);
    if (!ui) return std::unexpected(ui.error());
    u.UserInfo = std::move(*ui);
    hostport = auth.substr(at + 1);
  }
  std::string_view host = hostport;
  std::string_view port;
  bool has_port = false;
  if (!hostport.empty() && hostport[0] == '[') {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::unexpected(Invalid("missing ']' in host"));
    host = hostport.substr(0, close + 1);
    const std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::unexpected(Invalid(fmt::format("invalid text \"{}\" after host", rest)));
      has_port = true;
      port = rest.substr(1);
    }
    if (auto st = CheckIPLiteral(host.substr(1, host.size() - 2)); !st) return st;
  } else {
    if (const size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      port = hostport.substr(colon + 1);
      has_port = true;
    }
    if (auto st = CheckRegName(host, hosts); !st) return st;
  }
  if (has_port && !std::all_of(port.begin(), port.end(), [](unsigned char c) { return IsDigit(c); })) {
    return std::unexpected(Invalid(fmt::format("invalid port \":{}\" after host", port)));
  }
  u.Host = std::string(host);
  u.Port = std::string(port);
  written = host;
  return {};
}

// Drops the last segment of `out` together with its leading '/'.
void PopSegment(std::string& out) {
  const size_t slash = out.rfind('/');
  if (slash == std::string::npos) {
    out.clear();
  } else {
    out.erase(slash);
  }
}

std::string MergePaths(const URL& base, std::string_view ref_path) {
  if (base.Host && base.Path.empty()) return "/" + std::string(ref_path);
  const size_t slash = base.Path.rfind('/');
  if (slash == std::string::npos) return std::string(ref_path);
  return base.Path.substr(0, slash + 1) + std::string(ref_path);
}

// The end of the label that starts at `from`: the next full stop, or one of
// the three that UTS #46 maps to it, or the end of `host`.
struct LabelEnd {
  size_t at;
  size_t width;
};
LabelEnd FindLabelEnd(std::string_view host, size_t from) {
  for (size_t i = from; i < host.size(); ++i) {
    if (host[i] == '.') return {i, 1};
    for (const std::string_view stop : {"\u3002", "\uff0e", "\uff61"})
      if (host.substr(i).starts_with(stop)) return {i, stop.size()};
  }
  return {host.size(), 0};
}

// The code points of a "xn--" label's Punycode part (RFC 3492), or none
// when it is no Punycode.
std::optional<std::u32string> DecodePunycode(std::string_view in) {
  constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  constexpr uint32_t kMax = 0x10FFFF;
  std::u32string out;
  const size_t delim = in.rfind('-');
  if (delim != std::string_view::npos) {
    for (const char c : in.substr(0, delim)) out.push_back(static_cast<unsigned char>(c));
    in.remove_prefix(delim + 1);
  }
  uint32_t n = 0x80, bias = 72;
  uint64_t i = 0;
  for (size_t pos = 0; pos < in.size();) {
    const uint64_t old = i;
    uint64_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos == in.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(in[pos++]);
      uint32_t digit;
      if (IsDigit(c)) {
        digit = c - '0' + 26;
      } else if (IsAlpha(c)) {
        digit = (c | 0x20) - 'a';
      } else {
        return std::nullopt;
      }
      i += digit * w;
      if (i > kMax * uint64_t{out.size() + 1}) return std::nullopt;
      const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (digit < t) break;
      w *= kBase - t;
    }
    const uint64_t len = out.size() + 1;
    uint64_t delta = old == 0 ? (i - old) / kDamp : (i - old) / 2;
    delta += delta / len;
    uint32_t k = 0;
    for (; delta > ((kBase - kTMin) * kTMax) / 2; k += kBase) delta /= kBase - kTMin;
    bias = static_cast<uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
    n += static_cast<uint32_t>(i / len);
    if (n > kMax) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i % len), static_cast<char32_t>(n));
    i = i % len + 1;
  }
  return out;
}

// A browser reads the bidi classes of Unicode 13, utf8proc those of a later
// version: to the browser, a character that Unicode 14 added is a
// left-to-right letter (these are the ones that utf8proc gives another
// class), and U+1734 is still a mark. libidn2 takes no character newer.
constexpr std::pair<char32_t, char32_t> kAddedInUnicode14[] = {
    {0x61D, 0x61D},     {0x870, 0x88E},     {0x890, 0x891},     {0x898, 0x89F},     {0x8B5, 0x8B5},
    {0x8C8, 0x8D2},     {0xC3C, 0xC3C},     {0x180F, 0x180F},   {0x1AC1, 0x1ACE},   {0x1DFA, 0x1DFA},
    {0x20C0, 0x20C0},   {0x2E53, 0x2E5D},   {0xFBC2, 0xFBC2},   {0xFD40, 0xFD4F},   {0xFDCF, 0xFDCF},
    {0xFDFE, 0xFDFF},   {0x10F70, 0x10F89}, {0x11070, 0x11070}, {0x11073, 0x11074}, {0x110C2, 0x110C2},
    {0x1CF00, 0x1CF2D}, {0x1CF30, 0x1CF46}, {0x1D1E9, 0x1D1EA}, {0x1E2AE, 0x1E2AE}, {0x1F6DD, 0x1F6DF},
    {0x1F7F0, 0x1F7F0}, {0x1F979, 0x1F979}, {0x1F9CC, 0x1F9CC}, {0x1FA7B, 0x1FA7C}, {0x1FAA9, 0x1FAAC},
    {0x1FAB7, 0x1FABA}, {0x1FAC3, 0x1FAC5}, {0x1FAD7, 0x1FAD9}, {0x1FAE0, 0x1FAE7}, {0x1FAF0, 0x1FAF6},
};
int BrowserBidiClass(char32_t c) {
  if (c == 0x1734) return UTF8PROC_BIDI_CLASS_NSM;
  const auto* r = std::ranges::upper_bound(kAddedInUnicode14, c, {}, &std::pair<char32_t, char32_t>::first);
  if (r != std::begin(kAddedInUnicode14) && c <= std::prev(r)->second) return UTF8PROC_BIDI_CLASS_L;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->bidi_class;
}

// The bidi rule as a browser checks it, on each label alone. A label that
// holds a right-to-left character (Bidi_Class R or AL) or an Arabic digit
// (AN) and starts with a left-to-right letter holds, up to its last
// character (marks after it aside), only the classes such a label of RFC 5893
// may hold, and that last one is not looked at. Any other such label,
// whatever it starts with, holds only the classes a right-to-left label of
// RFC 5893 may hold, ends with a letter or digit of them (and marks after
// it) and mixes no digits of the two kinds. Looser than RFC 5893, which
// libidn2 checks: "a\u05d0" and "\U0001f511\u05d0" are opened.
bool KeepsBidiRule(std::u32string_view label) {
  auto bidi = BrowserBidiClass;
  auto rtl = [](int b) {
    return b == UTF8PROC_BIDI_CLASS_R || b == UTF8PROC_BIDI_CLASS_AL || b == UTF8PROC_BIDI_CLASS_AN;
  };
  if (std::ranges::none_of(label, [&](char32_t c) { return rtl(bidi(c)); })) return true;
  // Both kinds of label may hold these.
  auto neutral = [](int b) {
    return b == UTF8PROC_BIDI_CLASS_EN || b == UTF8PROC_BIDI_CLASS_ES || b == UTF8PROC_BIDI_CLASS_CS ||
           b == UTF8PROC_BIDI_CLASS_ET || b == UTF8PROC_BIDI_CLASS_ON || b == UTF8PROC_BIDI_CLASS_BN ||
           b == UTF8PROC_BIDI_CLASS_NSM;
  };
  size_t last = label.size() - 1;
  while (last > 0 && bidi(label[last]) == UTF8PROC_BIDI_CLASS_NSM) --last;
  if (bidi(label.front()) == UTF8PROC_BIDI_CLASS_L) {
    return std::ranges::all_of(label.substr(0, last), [&](char32_t c) {
      const int b = bidi(c);
      return b == UTF8PROC_BIDI_CLASS_L || neutral(b);
    });
  }
  bool en = false, an = false;
  for (const char32_t c : label) {
    const int b = bidi(c);
    if (!rtl(b) && !neutral(b)) return false;
    en |= b == UTF8PROC_BIDI_CLASS_EN;
    an |= b == UTF8PROC_BIDI_CLASS_AN;
  }
  const int end = bidi(label[last]);
  return !(en && an) && (rtl(end) || end == UTF8PROC_BIDI_CLASS_EN);
}

// ZWNJ and ZWJ: where they may stand (after a virama, a ZWNJ between
// joining letters) is the conversion's to judge.
bool HoldsJoiner(std::u32string_view label) {
  return label.find(U'\u200c') != std::u32string_view::npos || label.find(U'\u200d') != std::u32string_view::npos;
}

// Every "xn--" label of an ASCII host, decoded, against the rules its
// Unicode form is held to: the bidi rule and, for one that holds a joiner,
// the conversion itself. libidn2 checks the joiners of an "xn--" label it
// is given, but not beside a disallowed character (an emoji), and its
// transitional conversion not at all.
Status CheckALabels(std::string_view ascii) {
  for (size_t start = 0; start <= ascii.size();) {
    const size_t dot = std::min(ascii.find('.', start), ascii.size());
    const std::string_view label = ascii.substr(start, dot - start);
    start = dot + 1;
    if (label.size() < 4 || LowerASCII(label.substr(0, 4)) != "xn--") continue;
    const auto decoded = DecodePunycode(label.substr(4));
    if (!decoded || decoded->empty()) return Failf("its label {} is no Punycode", gostr::Quote(label));
    if (!KeepsBidiRule(*decoded)) return Failf("its label {} breaks the bidi rule", gostr::Quote(label));
    if (!HoldsJoiner(*decoded)) continue;
    std::string unicode;
    for (const char32_t c : *decoded) AppendUTF8(unicode, c);
    if (auto converted = detail::Idn2Lookup(unicode); !converted)
      return WrapFail(fmt::format("its label {} holds a joiner", gostr::Quote(label)), converted.error());
  }
  return {};
}

// A browser reads a host whose last label is a number (decimal, or hex after
// "0x") as an IPv4 address, and refuses it when the rest is none. Only the
// four decimal parts it would write itself stand here as they are.
bool EndsInNumber(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (last.size() >= 2 && last[0] == '0' && (last[1] | 0x20) == 'x') {
    last.remove_prefix(2);
    return std::ranges::all_of(last, IsHex);
  }
  return !last.empty() && std::ranges::all_of(last, IsDigit);
}
bool IsDottedDecimal(std::string_view host) {
  int parts = 0;
  for (size_t start = 0; start <= host.size(); ++parts) {
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    start = dot + 1;
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') || !std::ranges::all_of(part, IsDigit))
      return false;
    if (std::stoi(std::string(part)) > 255) return false;
  }
  return parts == 4;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

Expected<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::unexpected(BadEscape(s, i));
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapeBeyondASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = IsUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string URL::Authority() const {
  std::string out = Host.value_or("");
  if (!Port.empty()) out.append(":").append(Port);
  return out;
}

void URL::SetRawQuery(std::string encoded) {
  if (encoded.empty()) {
    RawQuery.reset();
  } else {
    RawQuery = std::move(encoded);
  }
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out.append(Scheme).append(":");
  if (Host) {
    out.append("//");
    if (UserInfo) out.append(*UserInfo).append("@");
    out.append(Authority());
    if (!Path.empty() && Path[0] != '/') out.push_back('/');
    out.append(Path);
  } else if (Path.starts_with("//")) {
    // Without an authority such a path would read back as one.
    out.append("/.").append(Path);
  } else if (Scheme.empty() && Path.substr(0, Path.find('/')).find(':') != std::string::npos) {
    // Without a scheme a colon in the first segment would read back as one.
    out.append("./").append(Path);
  } else {
    out.append(Path);
  }
  if (RawQuery) out.append("?").append(*RawQuery);
  if (Fragment) out.append("#").append(*Fragment);
  return out;
}

namespace {

// Parse, setting `host` to the host's bytes within `text` when there is an
// authority.
Expected<URL> parse(std::string_view text, HostNames hosts, std::string_view& host) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return Fail(Invalid("invalid control character in URL"));
  }
  URL u;
  std::string_view rest = text;

  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    auto f = NormalizeComponent(rest.substr(hash + 1), Part::kFragment);
    if (!f) return Fail(f.error());
    u.Fragment = std::move(*f);
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    auto rq = NormalizeComponent(rest.substr(q + 1), Part::kQuery);
    if (!rq) return Fail(rq.error());
    u.RawQuery = std::move(*rq);
    rest = rest.substr(0, q);
  }

  const size_t delim = rest.find_first_of(":/");
  if (delim != std::string_view::npos && rest[delim] == ':') {
    if (delim == 0) return Fail(Invalid("missing protocol scheme"));
    const std::string_view scheme = rest.substr(0, delim);
    if (!ValidScheme(scheme)) return Fail(Invalid("first path segment in URL cannot contain colon"));
    u.Scheme.reserve(scheme.size());
    for (const char c : scheme) u.Scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    rest = rest.substr(delim + 1);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find('/');
    if (auto st = ParseAuthority(rest.substr(0, end), hosts, u, host); !st) return Fail(st.error());
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }

  auto path = NormalizeComponent(rest, Part::kPath);
  if (!path) return Fail(path.error());
  u.Path = std::move(*path);
  return u;
}

}  // namespace

Expected<URL> Parse(std::string_view text, HostNames hosts) {
  std::string_view host;
  return parse(text, hosts, host);
}

Expected<Written> ParseWritten(std::string_view text, HostNames hosts) {
  std::string_view host;
  auto u = parse(text, hosts, host);
  if (!u) return Fail(u.error());
  Written w{.Parsed = std::move(*u), .Text = std::string(text)};
  if (w.Parsed.Host) {
    w.HostBegin = static_cast<std::size_t>(host.data() - text.data());
    w.HostEnd = w.HostBegin + host.size();
  }
  return w;
}

Expected<std::string> Written::ASCII() const {
  const std::string_view text = Text;
  auto host = HostToASCII(text.substr(HostBegin, HostEnd - HostBegin));
  if (!host) return Fail(host.error());
  return EscapeBeyondASCII(text.substr(0, HostBegin)) + *host + EscapeBeyondASCII(text.substr(HostEnd));
}

Expected<std::string> HostToASCII(std::string_view host) {
  if (std::ranges::all_of(host, [](unsigned char c) { return c < 0x80; })) {
    if (auto labels = CheckALabels(host); !labels) return Fail(labels.error());
    return std::string(host);
  }
  // Label by label, so that the conversion one label needs never changes
  // another.
  std::string ascii;
  for (size_t start = 0;;) {
    const LabelEnd end = FindLabelEnd(host, start);
    const std::string_view label = host.substr(start, end.at - start);
    if (!label.empty()) {
      auto converted = detail::Idn2Lookup(label);
      if (!converted) return Fail(converted.error());
      ascii.append(*converted);
    }
    if (end.at == host.size()) break;
    ascii.push_back('.');
    start = end.at + end.width;
  }
  // The mapping may give what a host cannot hold: a no-break space becomes
  // a space, a fullwidth solidus a '/', a soft hyphen alone nothing.
  if (ascii.empty() || !CheckRegName(ascii, HostNames::kASCII))
    return Failf("its ASCII form {} is no host name", gostr::Quote(ascii));
  if (EndsInNumber(ascii) && !IsDottedDecimal(ascii))
    return Failf("its ASCII form {} ends in a number and is no IPv4 address", gostr::Quote(ascii));
  if (auto labels = CheckALabels(ascii); !labels) return Fail(labels.error());
  return ascii;
}

std::string RemoveDotSegments(std::string_view path) {
  std::string out;
  std::string in(path);
  std::string_view s = in;
  while (!s.empty()) {
    if (s.starts_with("../")) {
      s.remove_prefix(3);
    } else if (s.starts_with("./")) {
      s.remove_prefix(2);
    } else if (s.starts_with("/./")) {
      s.remove_prefix(2);
    } else if (s == "/.") {
      s = "/";
    } else if (s.starts_with("/../")) {
      s.remove_prefix(3);
      PopSegment(out);
    } else if (s == "/..") {
      s = "/";
      PopSegment(out);
    } else if (s == "." || s == "..") {
      s = {};
    } else {
      const size_t next = s.find('/', 1);
      const size_t n = next == std::string_view::npos ? s.size() : next;
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

URL ResolveReference(const URL& base, const URL& ref) {
  URL t;
  if (!ref.Scheme.empty()) {
    t = ref;
    t.Path = RemoveDotSegments(ref.Path);
    return t;
  }
  if (ref.Host) {
    t = ref;
    t.Scheme = base.Scheme;
    t.Path = RemoveDotSegments(ref.Path);
    return t;
  }
  t.Scheme = base.Scheme;
  t.UserInfo = base.UserInfo;
  t.Host = base.Host;
  t.Port = base.Port;
  if (ref.Path.empty()) {
    t.Path = base.Path;
    t.RawQuery = ref.RawQuery ? ref.RawQuery : base.RawQuery;
  } else {
    t.Path = RemoveDotSegments(ref.Path[0] == '/' ? std::string_view(ref.Path)
                                                  : std::string_view(MergePaths(base, ref.Path)));
    t.RawQuery = ref.RawQuery;
  }
  t.Fragment = ref.Fragment;
  return t;
}

void Query::Add(std::string key, std::string value) { entries_.emplace_back(std::move(key), std::move(value)); }

namespace {
std::string EncodeEntries(const std::vector<const Query::Entry*>& entries) {
  std::string out;
  for (const Query::Entry* e : entries) {
    if (!out.empty()) out.push_back('&');
    out.append(QueryEscape(e->first)).append("=").append(QueryEscape(e->second));
  }
  return out;
}
}  // namespace

std::string Query::Encode() const {
  std::vector<const Entry*> v;
  v.reserve(entries_.size());
  for (const Entry& e : entries_) v.push_back(&e);
  return EncodeEntries(v);
}

std::string Query::EncodeSorted() const {
  std::vector<const Entry*> v;
  v.reserve(entries_.size());
  for (const Entry& e : entries_) v.push_back(&e);
  std::stable_sort(v.begin(), v.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
  return EncodeEntries(v);
}

Expected<Query> ParseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    const size_t amp = raw.find('&');
    const std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    if (!key) return Fail(key.error());
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!value) return Fail(value.error());
    q.Add(std::move(*key), std::move(*value));
  }
  return q;
}

bool IsDotSegment(std::string_view s) { return s.empty() || s == "." || s == ".."; }

Status CheckPathSegment(std::string_view what, std::string_view value) {
  if (IsDotSegment(value))
    return Failf("invalid {} {}: it must not be empty, \".\" or \"..\"", what, gostr::Quote(value));
  return {};
}

}  // namespace zrk::url
