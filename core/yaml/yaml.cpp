#include "core/yaml/yaml.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <libfyaml.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZRK_YAML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRK_YAML_ASAN 1
#endif
#endif
#ifdef ZRK_YAML_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"

namespace zrk::yaml {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

std::string_view TagName(Typing t) {
  switch (t) {
    case Typing::Int:
      return "!!int";
    case Typing::Float:
      return "!!float";
    case Typing::Bool:
      return "!!bool";
    case Typing::Null:
      return "!!null";
    case Typing::Seq:
      return "!!seq";
    case Typing::Map:
      return "!!map";
    case Typing::Plain:
    case Typing::Text:
      break;
  }
  return "!!str";
}

bool IsNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> BoolWord(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// The forms of the core schema, matched by hand: a regular expression per
// scalar made a long list of short items take seconds.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits of a base from `at` to the end, at least one.
bool AllDigits(std::string_view s, std::size_t at, int base) {
  if (at >= s.size()) return false;
  for (std::size_t i = at; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = base == 8    ? c >= '0' && c <= '7'
                    : base == 10 ? IsDigit(c)
                                 : IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// [-+]?[0-9]+
bool DecimalForm(std::string_view s) { return AllDigits(s, !s.empty() && (s[0] == '-' || s[0] == '+'), 10); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool FloatForm(std::string_view s) {
  std::size_t i = !s.empty() && (s[0] == '-' || s[0] == '+');
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// [-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN)
bool SpecialFloatForm(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s == ".inf" || s == ".Inf" || s == ".INF";
}

// An integer of 64 bits, signed or else unsigned.
std::optional<json::Value> Integer64(std::string_view digits, int base) {
  const char* end = digits.data() + digits.size();
  std::int64_t v = 0;
  if (auto [p, ec] = std::from_chars(digits.data(), end, v, base); ec == std::errc() && p == end) return json::Value(v);
  std::uint64_t u = 0;
  if (auto [p, ec] = std::from_chars(digits.data(), end, u, base); ec == std::errc() && p == end) return json::Value(u);
  return std::nullopt;
}

// An integer form of the core schema: its value; the text when JSON cannot
// hold it as a number; none for a text of no integer form.
std::optional<json::Value> IntWord(const std::string& s) {
  auto integer = [&](std::string_view digits, int base) -> json::Value {
    if (auto v = Integer64(digits, base)) return *std::move(v);
    return json::Value(s);  // beyond 64 bits
  };
  if (DecimalForm(s)) {
    std::string_view d = s;
    if (d[0] == '+') d.remove_prefix(1);
    if (auto v = Integer64(d, 10)) return v;
    // Too large for 64 bits: a floating-point value, as JSON would read
    // it, while a double holds it; beyond that the text.
    double f = 0;
    auto [q, fec] = std::from_chars(d.data(), d.data() + d.size(), f);
    if (fec == std::errc() && q == d.data() + d.size() && std::isfinite(f)) return json::Value(f);
    return json::Value(s);
  }
  if (s.starts_with("0o") && AllDigits(s, 2, 8)) return integer(std::string_view(s).substr(2), 8);
  if (s.starts_with("0x") && AllDigits(s, 2, 16)) return integer(std::string_view(s).substr(2), 16);
  return std::nullopt;
}

// A floating-point form of the core schema (a decimal integer among them):
// its value; the text for .inf, .nan and values beyond a double, which JSON
// cannot hold; none for a text of no such form.
std::optional<json::Value> FloatWord(const std::string& s) {
  if (SpecialFloatForm(s)) return json::Value(s);
  if (!FloatForm(s)) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data() + (s[0] == '+'), s.data() + s.size(), d);
  if (ec == std::errc() && p == s.data() + s.size() && std::isfinite(d)) return json::Value(d);
  return json::Value(s);
}

// The value of a scalar by its Typing; none when the text is not a form of
// its tag.
std::optional<json::Value> ScalarValue(const std::string& text, Typing typing) {
  switch (typing) {
    case Typing::Text:
      return json::Value(text);
    case Typing::Plain:
      if (IsNullWord(text)) return json::Value(nullptr);
      if (auto b = BoolWord(text)) return json::Value(*b);
      if (auto i = IntWord(text)) return i;
      if (auto f = FloatWord(text)) return f;
      return json::Value(text);
    case Typing::Int:
      return IntWord(text);
    case Typing::Float:
      return FloatWord(text);
    case Typing::Bool:
      if (auto b = BoolWord(text)) return json::Value(*b);
      return std::nullopt;
    case Typing::Null:
      if (IsNullWord(text)) return json::Value(nullptr);
      return std::nullopt;
    case Typing::Seq:
    case Typing::Map:
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether a sequence or mapping fits its tag (a collection's Typing).
bool FitsTag(Node::Kind kind, Typing typing) {
  return typing == Typing::Plain || (kind == Node::Kind::Sequence && typing == Typing::Seq) ||
         (kind == Node::Kind::Mapping && typing == Typing::Map);
}
std::optional<json::Value> ScalarValue(const Node& n) { return ScalarValue(n.text, n.typing); }

// Whether a plain scalar can be other than a text: null, a switch or a
// number starts so (or is empty).
bool MayNotBeText(std::string_view s) {
  if (s.empty()) return true;
  const char c = s[0];
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == '~' || c == 'n' || c == 'N' || c == 't' || c == 'T' ||
         c == 'f' || c == 'F';
}

// A text that may stand plain in block context and reads back as the same text.
bool PlainSafe(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  static constexpr std::string_view kLead = "-?:,[]{}#&*!|>'\"%@`";
  if (kLead.find(s.front()) != std::string_view::npos) {
    // "-x" and "?x" read as texts; a lone indicator does not.
    if (!((s.front() == '-' || s.front() == '?' || s.front() == ':') && s.size() > 1 && s[1] != ' ')) return false;
  }
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos || s.back() == ':') return false;
  return true;
}

bool PlainKey(std::string_view s) {
  // [A-Za-z_][A-Za-z0-9_./-]*
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !IsDigit(c) && c != '.' && c != '/' && c != '-') return false;
  return !IsNullWord(s) && !BoolWord(s);
}

std::string KeyText(const std::string& k) { return PlainKey(k) ? k : YAMLQuote(k); }

std::string ScalarText(const Node& n) {
  switch (n.typing) {
    case Typing::Plain:
      if (PlainSafe(n.text)) return n.text;
      if (n.text.empty()) return "\"\"";
      // Anything a plain scalar cannot hold is quoted.
      return YAMLQuote(n.text);
    case Typing::Text:
      // A quoted text that would read back as another type must stay quoted.
      return YAMLQuote(n.text);
    case Typing::Int:
    case Typing::Float:
    case Typing::Bool:
    case Typing::Null:
    case Typing::Seq:
    case Typing::Map:
      break;
  }
  // An explicit core tag stays with its text.
  return fmt::format("{} {}", TagName(n.typing), YAMLQuote(n.text));
}

bool IsInline(const Node& n) {
  return n.kind == Node::Kind::Null || n.kind == Node::Kind::Scalar ||
         (n.kind == Node::Kind::Sequence && n.items.empty()) || (n.kind == Node::Kind::Mapping && n.members.empty());
}

std::string InlineText(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Scalar:
      return ScalarText(n);
    case Node::Kind::Sequence:
      return "[]";
    case Node::Kind::Mapping:
      return "{}";
  }
  return "null";
}

void EmitBlock(const Node& n, int indent, std::string& out);

void EmitMapping(const Node& n, int indent, std::string& out, bool firstInline) {
  bool first = true;
  for (const auto& [k, v] : n.members) {
    if (!(first && firstInline)) out.append(static_cast<std::size_t>(indent), ' ');
    first = false;
    out += KeyText(k) + ":";
    if (IsInline(v)) {
      out += " " + InlineText(v) + "\n";
    } else {
      out += "\n";
      EmitBlock(v, v.kind == Node::Kind::Sequence ? indent : indent + 2, out);
    }
  }
}

void EmitSequence(const Node& n, int indent, std::string& out, bool firstInline) {
  bool first = true;
  for (const auto& item : n.items) {
    if (!(first && firstInline)) out.append(static_cast<std::size_t>(indent), ' ');
    first = false;
    out += "- ";
    if (IsInline(item))
      out += InlineText(item) + "\n";
    else if (item.kind == Node::Kind::Mapping)
      EmitMapping(item, indent + 2, out, true);
    else
      EmitSequence(item, indent + 2, out, true);
  }
}

void EmitBlock(const Node& n, int indent, std::string& out) {
  if (n.kind == Node::Kind::Mapping)
    EmitMapping(n, indent, out, false);
  else
    EmitSequence(n, indent, out, false);
}

// Deeper nesting is refused: the tree is walked recursively after reading.
constexpr std::size_t kMaxDepth = 256;

// Aliases may add this many nodes, plus one per byte of text, before the
// document counts as an expansion bomb; and this many bytes, plus the text's
// length, so that an alias of a long scalar cannot bomb either. A copy's
// bytes count as about the JSON text it adds: its scalars' bytes and, per
// node, the quotes, brackets and separators around them; a scalar's bytes
// as written there, escapes and all.
constexpr std::size_t kAliasNodes = 10000;
constexpr std::size_t kAliasBytes = std::size_t{1} << 20;
constexpr std::size_t kNodeText = 4;

// The JSON of a text may take this many times its length, plus this many
// bytes: the JSON text reader holds it, and a request a copy of it.
constexpr std::size_t kWrittenTimes = 2;
constexpr std::size_t kWrittenBytes = std::size_t{2} << 20;

// What a text takes written as a JSON string, without its quotes: an
// escape (\u0000, or \n) in place of each byte that needs one.
std::size_t JSONSize(std::string_view s) {
  std::size_t n = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\r' || c == '\t' || c == '"' || c == '\\')
      n += 1;
    else if (c < 0x20 || c == '<' || c == '>' || c == '&')
      n += 5;
    else if (c == 0xE2 && (s.substr(i + 1, 2) == "\x80\xA8" || s.substr(i + 1, 2) == "\x80\xA9"))
      n += 3;  // U+2028, U+2029
  }
  return n;
}

// Anchors may take this much, plus the text's length, to keep: an entry
// (counted as kAnchorEntry bytes with its name and a scalar's text) in the
// reader's table and one in the builder's.
constexpr std::size_t kAnchorsBytes = std::size_t{2} << 20;
constexpr std::size_t kAnchorEntry = 200;

std::unexpected<Error> SyntaxFail(std::string detail) {
  std::string text = "yaml: " + detail;
  return Fail(Error::Typed(std::move(text), SyntaxError{std::move(detail)}));
}

// The line (from 1) of a place in the text.
// Whether a line ends at s[i], as YAML ends them: a line feed, a carriage
// return alone, or the line feed of a pair (as the YAML library counts).
bool LineEndsAt(std::string_view s, std::size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'));
}

int LineAt(std::string_view s, std::size_t at) {
  int line = 1;
  for (std::size_t i = 0, end = std::min(at, s.size()); i < end; ++i) line += LineEndsAt(s, i);
  return line;
}

// LineAt for places that mostly follow each other: it walks on from the
// last one, either way. The YAML library's own line count is not used: after
// %YAML 1.1 it also ends lines at NEL, LS and PS, which this reader reads as
// characters.
class LineCounter {
 public:
  explicit LineCounter(std::string_view s) : s_(s) {}
  int At(std::size_t at) {
    at = std::min(at, s_.size());
    for (; at_ < at; ++at_) line_ += LineEndsAt(s_, at_);
    while (at_ > at) line_ -= LineEndsAt(s_, --at_);
    return line_;
  }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
  int line_ = 1;
};

// The encoding of a text that is not UTF-8, by its first bytes as YAML
// tells them apart (with a byte-order mark or without); none for UTF-8.
std::optional<std::string_view> ForeignEncoding(std::string_view s) {
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100; };
  if (s.size() >= 4 && at(0) == 0 && at(1) == 0 && (at(2) == 0xFE || at(2) == 0) && at(3) != 0)
    return "UTF-32 (big-endian)";
  if (s.size() >= 4 && (at(0) == 0xFF || at(1) == 0) && (at(1) == 0xFE || at(1) == 0) && at(2) == 0 && at(3) == 0)
    return "UTF-32 (little-endian)";
  if (at(0) == 0xFE && at(1) == 0xFF) return "UTF-16 (big-endian)";
  if (at(0) == 0xFF && at(1) == 0xFE) return "UTF-16 (little-endian)";
  if (s.size() >= 2 && at(0) == 0 && at(1) != 0) return "UTF-16 (big-endian)";
  if (s.size() >= 2 && at(0) != 0 && at(1) == 0) return "UTF-16 (little-endian)";
  return std::nullopt;
}

// What the YAML library computes in an int without checking is kept from it
// (it would overflow there): an escape \U beyond U+10FFFF, which names no
// character, and a %YAML version number of more digits than a version has.
// So is a tab between a ':' and a block indicator in a text with a complex
// key ("?"): on the value of one, the library refuses that and frees its
// record of the key twice.
// The version a %YAML directive on the line that starts at `at` gives, as
// written ("1.2"); none for another line.
std::optional<std::string_view> DirectiveVersion(std::string_view s, std::size_t at) {
  const std::string_view l = s.substr(at, std::min(s.find_first_of("\r\n", at), s.size()) - at);
  if (!l.starts_with("%YAML") || l.size() <= 5 || (l[5] != ' ' && l[5] != '\t')) return std::nullopt;
  std::string_view v = l.substr(5);
  v.remove_prefix(std::min(v.find_first_not_of(" \t"), v.size()));
  return v.substr(0, std::min(v.find_first_of(" \t\r#"), v.size()));
}

// Whether s[i] is a blank or a line break, or i the text's end.
bool BlankOrEnd(std::string_view s, std::size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
}

// complexKey: whether a '?' indicator stands before `at`.
Status CheckLibraryLimits(std::string_view s, std::size_t at, int line, bool& complexKey) {
  if (s[at] == '?' && BlankOrEnd(s, at + 1)) complexKey = true;
  if (s[at] == ':' && complexKey) {
    std::size_t i = at + 1;
    bool tab = false;
    for (; i < s.size() && (s[i] == ' ' || s[i] == '\t'); ++i) tab = tab || s[i] == '\t';
    if (tab && i < s.size() &&
        (s[i] == '?' || s[i] == ':' || s[i] == '|' || s[i] == '>' || (s[i] == '-' && BlankOrEnd(s, i + 1))))
      return SyntaxFail(fmt::format(
          "line {}: a tab between ':' and a block indicator, in a text with a complex key: the YAML library fails "
          "on it",
          line));
  }
  if (s[at] == '\\' && at + 10 <= s.size() && s[at + 1] == 'U') {
    std::uint32_t code = 0;
    const char* from = s.data() + at + 2;
    const auto [end, ec] = std::from_chars(from, from + 8, code, 16);
    if (ec == std::errc() && end == from + 8 && code > 0x10FFFF)
      return SyntaxFail(
          fmt::format("line {}: the escape {} is beyond U+10FFFF: it names no character", line, s.substr(at, 10)));
  }
  if (s[at] == '%' && (at == 0 || LineEndsAt(s, at - 1)))
    if (auto v = DirectiveVersion(s, at)) {
      // The major number, then the minor one after its dot.
      std::string_view part = *v;
      for (int n = 0; n < 2 && !part.empty(); ++n) {
        const std::size_t digits = std::min(part.find_first_not_of("0123456789"), part.size());
        if (digits > 9) return SyntaxFail(fmt::format("line {}: the YAML version has too many digits", line));
        if (digits == part.size() || part[digits] != '.') break;
        part.remove_prefix(digits + 1);
      }
    }
  return {};
}

// What YAML allows in no stream is refused here, before the YAML library
// reads the text (which stops at a NUL as at the end, or reads past it):
// another encoding than UTF-8, bytes that are not UTF-8, C0 control
// characters but tab, line feed and carriage return. Gives where the
// characters stand that YAML allows raw only inside quoted scalars (DEL,
// C1 but NEL, a byte-order mark past the start of a document, U+FFFE and
// U+FFFF), and where the byte-order marks stand that start a later document.
struct Checked {
  std::vector<std::size_t> quotedOnly, documentMarks;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Of the byte-order marks past the text's start (`marks`), those that start
// a document, as YAML allows: at the start of a line, before the marker
// "---", or after the marker "..." with only blank and comment lines between.
// The YAML library reads them as characters of the text.
std::vector<std::size_t> DocumentMarks(std::string_view s, const std::vector<std::size_t>& marks) {
  std::vector<std::size_t> found;
  bool afterEnd = false;  // the lines since the last with text are after "..."
  auto marker = [&](std::size_t at, std::string_view m) { return s.substr(at, 3) == m && BlankOrEnd(s, at + 3); };
  auto next = marks.begin();
  for (std::size_t at = 0; at < s.size() && next != marks.end();) {
    std::size_t end = at;
    while (end < s.size() && !LineEndsAt(s, end)) ++end;
    std::size_t from = at;
    while (next != marks.end() && *next < at) ++next;
    if (next != marks.end() && *next == at) {
      from += kByteOrderMark.size();
      if (afterEnd || marker(from, "---")) found.push_back(at);
    }
    while (from < end && (s[from] == ' ' || s[from] == '\t')) ++from;
    if (marker(from, "..."))
      afterEnd = true;
    else if (from < end && s[from] != '#' && s[from] != '\r')
      afterEnd = false;
    at = end + 1;
  }
  return found;
}

Expected<Checked> CheckText(std::string_view s) {
  if (auto enc = ForeignEncoding(s)) return SyntaxFail(fmt::format("line 1: the text is {}: only UTF-8 is read", *enc));
  std::vector<std::size_t> quotedOnly, marks;
  int line = 1;
  bool complexKey = false;
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin;
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == '\n' || c == '\r') {
        line += LineEndsAt(s, static_cast<std::size_t>(p - begin));
      } else if (c < 0x20 && c != '\t') {
        return SyntaxFail(fmt::format("line {}: the control character U+{:04X}: YAML allows it only as an escape", line,
                                      static_cast<unsigned>(c)));
      } else if (c == 0x7f) {
        quotedOnly.push_back(static_cast<std::size_t>(p - begin));
      } else if (Status st = CheckLibraryLimits(s, static_cast<std::size_t>(p - begin), line, complexKey); !st) {
        return std::unexpected(st.error());
      }
      ++p;
      continue;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      return SyntaxFail(fmt::format("line {}: the text is not valid UTF-8", line));
    }
    if (static_cast<std::size_t>(end - p) <= n || p[1] < lo || p[1] > hi)
      return SyntaxFail(fmt::format("line {}: the text is not valid UTF-8", line));
    for (std::size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return SyntaxFail(fmt::format("line {}: the text is not valid UTF-8", line));
    const bool c1 = c == 0xC2 && p[1] <= 0x9F && p[1] != 0x85;
    const bool bom = c == 0xEF && p[1] == 0xBB && p[2] == 0xBF && p != begin;
    const bool nonchar = c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
    if (c1 || bom || nonchar) quotedOnly.push_back(static_cast<std::size_t>(p - begin));
    if (bom) marks.push_back(static_cast<std::size_t>(p - begin));
    p += n + 1;
  }
  Checked checked;
  if (!marks.empty()) {
    checked.documentMarks = DocumentMarks(s, marks);
    std::erase_if(quotedOnly, [&](std::size_t at) {
      return std::binary_search(checked.documentMarks.begin(), checked.documentMarks.end(), at);
    });
  }
  checked.quotedOnly = std::move(quotedOnly);
  return checked;
}

// The text without the byte-order marks that start its later documents
// (Checked), as the YAML library is given it.
std::string WithoutMarks(std::string_view s, const std::vector<std::size_t>& marks) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (const std::size_t at : marks) {
    out.append(s.substr(from, at - from));
    from = at + kByteOrderMark.size();
  }
  out.append(s.substr(from));
  return out;
}

// ---- scalars read from the input -------------------------------------------
// The YAML library tells where each scalar stands and how it is written; its
// value is read here from those bytes of the input, so that no byte the
// library might make up (it has misread block scalars, and read past their
// ends) reaches a value.

bool IsBreak(char c) { return c == '\n' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBreak(std::string_view s, std::size_t& i) {
  i += s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

// The escape at s[i] (after its backslash), appended; i moves past it.
bool Unescape(std::string_view s, std::size_t& i, std::string& out) {
  auto hex = [&](std::size_t digits, std::uint32_t& cp) {
    if (s.size() - i < digits) return false;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + digits, cp, 16);
    if (ec != std::errc() || p != s.data() + i + digits) return false;
    i += digits;
    return true;
  };
  static constexpr std::string_view kFrom = "0abt\tnvfre \"/\\", kTo{"\0\a\b\t\t\n\v\f\r\x1b \"/\\", 14};
  static_assert(kFrom.size() == 14 && kTo.size() == 14);
  const char c = s[i++];
  if (auto at = kFrom.find(c); at != std::string_view::npos) {
    out.push_back(kTo[at]);
    return true;
  }
  std::uint32_t cp = 0;
  switch (c) {
    case 'N':
      cp = 0x85;
      break;
    case '_':
      cp = 0xA0;
      break;
    case 'L':
      cp = 0x2028;
      break;
    case 'P':
      cp = 0x2029;
      break;
    case 'x':
      if (!hex(2, cp)) return false;
      break;
    case 'u':
      if (!hex(4, cp)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {  // a pair, as JSON writes characters beyond the first plane
        std::uint32_t low = 0;
        if (s.substr(i, 2) != "\\u") return false;
        i += 2;
        if (!hex(4, low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      break;
    case 'U':
      if (!hex(8, cp)) return false;
      break;
    default:
      return false;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  AppendUTF8(out, static_cast<char32_t>(cp));
  return true;
}

enum class Flow { Plain, Single, Double };

// A flow scalar (plain, or quoted without its quotes): lines folded (a line
// break between two lines is a space, each blank line a line feed; blanks
// around breaks dropped), quotes doubled and escapes read. False for what
// such a scalar cannot hold.
bool ReadFlow(std::string_view raw, Flow style, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  std::size_t i = 0, keep = 0;  // keep: the value up to its last character that is no literal blank
  auto blankLines = [&] {
    std::size_t lines = 0;
    for (;;) {
      while (i < raw.size() && IsBlank(raw[i])) ++i;
      if (i >= raw.size() || !IsBreak(raw[i])) return lines;
      SkipBreak(raw, i);
      ++lines;
    }
  };
  while (i < raw.size()) {
    const char c = raw[i];
    if (IsBlank(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (IsBreak(c)) {
      out.resize(keep);
      SkipBreak(raw, i);
      const std::size_t lines = blankLines();
      if (lines == 0)
        out.push_back(' ');
      else
        out.append(lines, '\n');
    } else if (style == Flow::Single && c == '\'') {
      if (i + 1 >= raw.size() || raw[i + 1] != '\'') return false;
      out.push_back('\'');
      i += 2;
    } else if (style == Flow::Double && c == '\\') {
      if (++i >= raw.size()) return false;
      if (IsBreak(raw[i])) {  // an escaped line break: no space, blank lines kept
        SkipBreak(raw, i);
        out.append(blankLines(), '\n');
      } else if (!Unescape(raw, i, out)) {
        return false;
      }
    } else {
      out.push_back(c);
      ++i;
    }
    keep = out.size();
  }
  return true;
}

// A block scalar's content lines (from the line after its header to its
// end, blank lines after it included) read with its content indentation
// (none: found from its first line that is not blank), its chomping
// indicator ('-', '+' or none) and folded or literal. False for lines that
// such a scalar cannot hold.
bool ReadBlock(std::string_view raw, bool folded, char chomp, std::optional<std::size_t> indent, std::string& out) {
  // Walks the lines without keeping them: a long block costs its value only.
  struct Line {
    std::string_view text;
    bool broken = false;  // ends in a line break
    std::size_t next = 0;
  };
  auto lineAt = [&](std::size_t i) {
    Line l;
    const std::size_t from = i;
    while (i < raw.size() && !IsBreak(raw[i])) ++i;
    l.text = raw.substr(from, i - from);
    l.broken = i < raw.size();
    if (l.broken) SkipBreak(raw, i);
    l.next = i;
    return l;
  };
  auto spaces = [](std::string_view t) { return std::min(t.find_first_not_of(' '), t.size()); };
  if (!indent) {
    std::size_t leadingMax = 0;
    for (std::size_t i = 0; i < raw.size();) {
      const Line l = lineAt(i);
      if (spaces(l.text) < l.text.size()) {
        indent = spaces(l.text);
        break;
      }
      leadingMax = std::max(leadingMax, l.text.size());
      i = l.next;
    }
    if (indent && leadingMax > *indent) return false;  // a leading blank line indented past the text
    if (!indent) indent = leadingMax;
  }
  // A line with text past the indentation, or an empty one (none).
  auto textOf = [&](const Line& l, std::optional<std::string_view>& t) {
    t.reset();
    if (l.text.size() <= *indent) return spaces(l.text) == l.text.size();  // else less indented: not the scalar's
    if (spaces(l.text) < *indent) return false;
    t = l.text.substr(*indent);
    return true;
  };
  std::optional<std::size_t> last;  // where the last line with text starts
  std::optional<std::string_view> t;
  std::size_t texts = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const Line l = lineAt(i);
    if (!textOf(l, t)) return false;
    if (t) last = i, ++texts;
    i = l.next;
  }
  out.clear();
  out.reserve(raw.size() + 1 - std::min(raw.size(), texts * *indent));  // each text line loses its indentation
  std::size_t pending = 0;                                              // empty lines since the last text
  bool started = false, prevNormal = false;
  std::size_t i = 0;
  Line l;
  for (; last && i <= *last; i = l.next) {
    l = lineAt(i);
    textOf(l, t);
    if (!t) {
      ++pending;
      continue;
    }
    const bool normal = !IsBlank((*t)[0]);  // folded only between lines that start with no blank
    if (!started)
      out.append(pending, '\n');
    else if (folded && prevNormal && normal && pending == 0)
      out.push_back(' ');
    else
      out.append(folded && prevNormal && normal ? pending : pending + 1, '\n');
    out.append(*t);
    started = true;
    prevNormal = normal;
    pending = 0;
  }
  if (chomp == '-') return true;
  // The end of the text ends the last line as a break would.
  if (last) out.push_back('\n');
  if (chomp == '+')
    for (i = last ? l.next : 0; i < raw.size();) {
      const Line tail = lineAt(i);
      out.append(tail.broken, '\n');
      i = tail.next;
    }
  return true;
}

// How a scalar was written: its style and its tag as resolved by the parser
// (no tag, the non-specific "!", or a full tag).
Typing TypingOf(bool plain, std::string_view tag) {
  if (tag.empty()) return plain ? Typing::Plain : Typing::Text;
  if (!tag.starts_with(kCoreTag)) return Typing::Text;  // "!" and the tags of no core type
  const std::string_view name = tag.substr(kCoreTag.size());
  if (name == "int") return Typing::Int;
  if (name == "float") return Typing::Float;
  if (name == "bool") return Typing::Bool;
  if (name == "null") return Typing::Null;
  if (name == "seq") return Typing::Seq;
  if (name == "map") return Typing::Map;
  return Typing::Text;  // !!str, and the tags of no type of the schema (!!binary, …)
}

// A sequence's or mapping's tag: Plain for none, "!" and the tags of no
// type of the core schema (which give nothing a collection could not fit).
Typing CollectionTypingOf(std::string_view tag) {
  if (!tag.starts_with(kCoreTag)) return Typing::Plain;
  const std::string_view name = tag.substr(kCoreTag.size());
  if (name == "str") return Typing::Text;
  for (std::string_view core : {"int", "float", "bool", "null", "seq", "map"})
    if (name == core) return TypingOf(true, tag);
  return Typing::Plain;
}

std::string_view TokenText(fy_token* t) {
  std::size_t len = 0;
  const char* s = t ? fy_token_get_text(t, &len) : nullptr;
  return s ? std::string_view(s, len) : std::string_view();
}

const fy_mark* StartOf(fy_token* t) { return t ? fy_token_start_mark(t) : nullptr; }

// The parser's report without the characters of a value it may quote: an
// escape or the start of a scalar (a secret's, perhaps).
std::string Scrubbed(const char* msg) {
  std::string m = msg ? msg : "error";
  // Only the library's own words: it has quoted bytes from past a text's end.
  if (std::any_of(m.begin(), m.end(), [](char c) { return c < 0x20 || c > 0x7e; })) return "the text is not valid YAML";
  for (std::string_view lead : {"invalid escape ", "bad start of "}) {
    if (!m.starts_with(lead)) continue;
    const auto open = m.find('\'');
    const auto close = open == std::string::npos ? open : m.find('\'', open + 1);
    if (close == std::string::npos) continue;
    std::size_t from = open, to = close + 1;
    if (from > 0 && m[from - 1] == '(' && to < m.size() && m[to] == ')') --from, ++to;
    if (from > 0 && m[from - 1] == ' ') --from;
    m.erase(from, to - from);
  }
  return m;
}

// What the process holds from its allocator now.
std::size_t HeapInUse() {
#ifdef ZRK_YAML_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// The parser's text: the text given or, for a JSON text (breakLines), the
// text with a line break after every 64th comma between values. The parser
// holds every token that follows a flow collection which may still turn out
// to be a key until the line ends (a long JSON text on one line, as
// programs write it) or the collection does: many times the text's size. In
// a JSON text such breaks change nothing that YAML reads.
//
// Fed to the parser piece by piece (Feed), it bounds what the parser takes
// while it reads on for one event (over()). The places the parser marks in
// text fed so are of no use: it drops what it has read, and counts them
// anew from there.
class LineBreaker {
 public:
  LineBreaker(std::string_view text, bool breakLines)
      : text_(text), breakLines_(breakLines), budget_(text.size() + (std::size_t{2} << 20)) {}

  // The whole text as fed, for a parser that reads it from memory.
  std::string Copy() {
    std::string out;
    out.resize(text_.size() + (breakLines_ ? text_.size() / 64 + 1 : 0));
    counted_ = false;
    std::size_t n = 0;
    while (const ssize_t got = Fill(out.data() + n, out.size() - n)) n += static_cast<std::size_t>(got);
    out.resize(n);
    return out;
  }

  // Before each event is asked for.
  void NextEvent() {
    eventFed_ = fed_;
    eventHeap_.reset();
  }
  // Whether the parser held more than the budget while it read on for one
  // event; the text then ended there for it.
  bool over() const { return over_; }
  std::size_t budget() const { return budget_; }
  std::size_t fed() const { return fed_; }

  static ssize_t Feed(void* self, void* out, size_t size) {
    return static_cast<LineBreaker*>(self)->Fed(static_cast<char*>(out), size);
  }

  // A place in the text fed (line from 1, column as the parser counts it)
  // as a place in the text given, for messages.
  std::pair<int, int> Given(int line, int column) const {
    const auto after =
        std::upper_bound(breaks_.begin(), breaks_.end(), line, [](int l, const Break& b) { return l < b.line; });
    const int fed = static_cast<int>(after - breaks_.begin());
    if (after != breaks_.begin() && after[-1].line == line) column += after[-1].column;
    return {line - fed, column};
  }
  // A place in the text fed as a place in the text given.
  std::size_t GivenOffset(std::size_t fed) const {
    return fed - static_cast<std::size_t>(std::lower_bound(fedAt_.begin(), fedAt_.end(), fed) - fedAt_.begin());
  }

 private:
  // A line of the text fed that a break began: where it goes on in the
  // given text's line.
  struct Break {
    int line, column;
  };

  // Fill, for the parser. The parser (libfyaml 0.7.12) moves its buffer
  // when it looks past the end of it, then asks for more; told there is no
  // more there, it goes on reading the buffer it freed. So an end it would
  // meet there is put off with a few line breaks (which change nothing
  // this reading looks for), and met where the buffer stays.
  ssize_t Fed(char* out, std::size_t size) {
    const bool moved = lastEnd_ && out != lastEnd_;
    auto got = Fill(out, size);
    if (got == 0 && moved) {
      const std::size_t n = std::min<std::size_t>(size, 64);
      std::fill_n(out, n, '\n');
      fed_ += n;
      got = static_cast<ssize_t>(n);
    }
    if (got > 0) lastEnd_ = out + got;
    return got;
  }

  ssize_t Fill(char* out, size_t size) {
    // Counted only once the parser reads on far for one event: the count
    // is of the whole process, and not free.
    if (over_) return 0;
    if (counted_ && fed_ - eventFed_ >= kReadAhead) {
      const std::size_t held = HeapInUse();
      if (!eventHeap_) {
        eventHeap_ = held;
      } else if (held > *eventHeap_ + budget_) {
        // An end, not an error: the parser spins on an input that fails.
        over_ = true;
        return 0;
      }
    }
    if (!breakLines_) {
      const std::size_t n = std::min(size, text_.size() - at_);
      std::copy_n(text_.data() + at_, n, out);
      at_ += n;
      fed_ += n;
      return static_cast<ssize_t>(n);
    }
    std::size_t n = 0;
    while (n < size && (pending_ || at_ < text_.size())) {
      if (pending_) {
        out[n++] = '\n';
        pending_ = false;
        breaks_.push_back(Break{++line_, column_});
        fedAt_.push_back(fed_ + n - 1);
        continue;
      }
      const char c = text_[at_++];
      out[n++] = c;
      if (LineEndsAt(text_, at_ - 1)) {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
      if (inString_) {
        if (escaped_)
          escaped_ = false;
        else if (c == '\\')
          escaped_ = true;
        else if (c == '"')
          inString_ = false;
      } else if (c == '"') {
        inString_ = true;
      } else if (c == '[' || c == '{') {
        ++depth_;
      } else if (c == ']' || c == '}') {
        --depth_;
      } else if (c == ',' && depth_ > 0 && ++commas_ % 64 == 0) {
        pending_ = true;
      }
    }
    fed_ += n;
    return static_cast<ssize_t>(n);
  }

  static constexpr std::size_t kReadAhead = 8 << 10;

  std::string_view text_;
  const bool breakLines_;
  const std::size_t budget_;
  std::size_t eventFed_ = 0;              // fed when the event was asked for
  std::optional<std::size_t> eventHeap_;  // held when the parser had read kReadAhead on for it
  bool over_ = false, counted_ = true;
  std::size_t at_ = 0, commas_ = 0, fed_ = 0;
  std::vector<Break> breaks_;
  std::vector<std::size_t> fedAt_;  // where each break stands in the text fed
  int line_ = 1, column_ = 0;       // in the text fed, and the column in the given one
  int depth_ = 0;
  bool inString_ = false, escaped_ = false, pending_ = false;
  const char* lastEnd_ = nullptr;  // where the parser's buffer ends after the last bytes fed to it
};

// A parser as the reader sets it up, its errors collected, never printed.
struct Library {
  fy_diag* diag = nullptr;
  fy_parser* parser = nullptr;
  Library() {
    fy_diag_cfg dc;
    fy_diag_cfg_default(&dc);
    dc.fp = nullptr;
    dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    diag = fy_diag_create(&dc);
    if (!diag) return;
    fy_diag_set_collect_errors(diag, true);
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
    cfg.diag = diag;
    parser = fy_parser_create(&cfg);
  }
  ~Library() {
    if (parser) fy_parser_destroy(parser);
    if (diag) fy_diag_destroy(diag);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// Where the parser would take more than its budget to read on for one event.
struct Overrun {
  std::size_t events;  // it gives before
  std::size_t at;      // how far it had read, in the text given
  std::size_t budget;
};

// A text this short cannot make the parser hold its budget.
constexpr std::size_t kUnbounded = 4 << 10;

// The parser's events alone, read once ahead of the reading proper, which
// reads the text from memory and could not bound the parser there. It
// stops where the reading proper stops at the latest, at a collection
// nested too deep: the parser holds a few hundred bytes per open level.
std::optional<Overrun> FindOverrun(std::string_view text, bool breakLines) {
  if (text.size() <= kUnbounded) return std::nullopt;
  Library lib;
  LineBreaker feed(text, breakLines);
  if (!lib.parser || fy_parser_set_input_callback(lib.parser, &feed, &LineBreaker::Feed) != 0) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t events = 0;; ++events) {
    feed.NextEvent();
    fy_event* e = fy_parser_parse(lib.parser);
    const fy_event_type type = e ? e->type : FYET_NONE;
    if (e) fy_parser_event_free(lib.parser, e);
    if (feed.over()) return Overrun{events, feed.GivenOffset(feed.fed()), feed.budget()};
    if (!e) return std::nullopt;
    if (type == FYET_SEQUENCE_START || type == FYET_MAPPING_START) {
      if (++depth > kMaxDepth) return std::nullopt;
    } else if (type == FYET_SEQUENCE_END || type == FYET_MAPPING_END) {
      --depth;
    }
  }
}

// The one reader of the event stream, every document of it, for a builder
// that makes something of it: it expands aliases within a budget, bounds
// the nesting and refuses a key that is no scalar. A builder sees only what
// passed those checks and checks repeated keys itself, which asks for memory
// of its own kind.
//
// A builder has: DocumentStart(); Status DocumentEnd(); Status Key(text,
// line), a mapping's key; Status Scalar(text, typing, line), any other
// scalar; Status Begin(kind, typing, line) (its tag: CollectionTypingOf)
// and Status End(anchor) around a sequence or mapping; Status Alias(anchor, line), a sequence or mapping that ended
// with that anchor.
template <class Builder>
class Reader {
 public:
  // quotedOnly: where the characters stand that YAML allows raw only in
  // quoted scalars (CheckText's). breakLines: the text is one valid JSON
  // value (see LineBreaker).
  Reader(std::string_view text, const Checked& checked, Builder& builder, bool breakLines = false)
      : builder_(builder),
        text_(text),
        quotedOnly_(checked.quotedOnly),
        marks_(checked.documentMarks),
        breaker_(text, breakLines),
        breakLines_(breakLines),
        fed_(breakLines || marks_.empty() ? std::string() : WithoutMarks(text, marks_)),
        nodeBudget_(kAliasNodes + text.size()),
        byteBudget_(kAliasBytes + text.size()),
        anchorBudget_(kAnchorsBytes + text.size()),
        writtenBudget_(kWrittenTimes * text.size() + kWrittenBytes),
        overrun_(FindOverrun(marks_.empty() ? text : std::string_view(fed_), breakLines)) {
    if (breakLines) fed_ = breaker_.Copy();
    const std::string_view fed = breakLines || !marks_.empty() ? std::string_view(fed_) : text;
    if (lib_.parser && fy_parser_set_string(lib_.parser, fed.data(), fed.size()) != 0) {
      fy_parser_destroy(lib_.parser);
      lib_.parser = nullptr;
    }
  }

  Status Run() {
    if (!lib_.parser) return SyntaxFail("the YAML parser could not be set up");
    for (std::size_t events = 0;; ++events) {
      if (overrun_ && events == overrun_->events) return OverrunFail();
      fy_event* e = fy_parser_parse(lib_.parser);
      if (!e) break;
      Status s = Handle(e);
      fy_parser_event_free(lib_.parser, e);
      if (!s) return s;
    }
    if (fy_parser_get_stream_error(lib_.parser)) return ParserError();
    if (nextQuotedOnly_ < quotedOnly_.size()) return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    return {};
  }

  // Where the fault Run found stands, when its message names another place
  // (the anchor of an alias that stands as a key).
  std::optional<int> faultLine() const { return faultLine_; }

 private:
  struct Anchor {
    bool done = false;  // false while the node is still open
    Node::Kind kind = Node::Kind::Null;
    std::string text;  // a scalar's
    Typing typing = Typing::Plain;
    int line = 0;
    std::size_t nodes = 0, bytes = 0;  // in it, aliases expanded
    std::size_t id = 0;                // which anchor of the name it is, in the document
  };
  struct Frame {
    Node::Kind kind;
    int line, column;
    std::string anchor;
    std::size_t anchorId = 0;
    std::size_t nodes = 1, bytes = 0;
    bool awaitingValue = false;  // a mapping's key was read
  };

  // The line (from 1) where the event starts; an empty scalar has no mark
  // of its own, so its tag's, or the line of the event before.
  int LineOf(fy_event* e) {
    const fy_mark* m = fy_event_start_mark(e);
    if (!m && e->type == FYET_SCALAR) m = StartOf(e->scalar.tag) ? StartOf(e->scalar.tag) : StartOf(e->scalar.anchor);
    if (m) line_ = lines_.At(Offset(m));
    return line_;
  }

  // The library's report, or what stands before it in the text: a character
  // allowed only in quotes.
  std::unexpected<Error> ParserError() {
    void* it = nullptr;
    const bool quotedOnly = nextQuotedOnly_ < quotedOnly_.size();
    fy_diag_error* err = nullptr;
    // Its warnings (a directive it does not know, which it then skips) are
    // collected with the errors: the first error is the fault.
    while (lib_.diag && (err = fy_diag_errors_iterate(lib_.diag, &it)) && err->type < FYET_ERROR) {
    }
    if (err) {
      auto [line, column] =
          breakLines_ ? breaker_.Given(err->line, err->column) : std::pair<int, int>(err->line, err->column);
      // Placed by its token where it has one, as every other line is.
      if (const fy_mark* at = StartOf(err->fyt); at && at->input_pos <= FedSize()) {
        const std::size_t offset = Offset(at);
        if (const int counted = lines_.At(offset); counted != line) {
          line = counted;
          column = ColumnAt(offset);
        }
      }
      if (quotedOnly && LineAt(text_, quotedOnly_[nextQuotedOnly_]) <= line)
        return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
      return SyntaxFail(fmt::format("line {}, column {}: {}", line, column, Scrubbed(err->msg)));
    }
    if (quotedOnly) return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    // The library reports a version it does not read with no place.
    for (std::size_t at = 0; at < text_.size(); ++at)
      if (auto v = (at == 0 || LineEndsAt(text_, at - 1)) ? DirectiveVersion(text_, at) : std::nullopt;
          v && !v->starts_with("1."))
        return SyntaxFail(fmt::format("line {}: YAML {} is not read: only YAML 1.x", LineAt(text_, at), *v));
    return SyntaxFail("the text is not valid YAML");
  }

  // The parser would hold more than its budget for the next event, or what
  // stands before it: a character allowed only in quotes.
  std::unexpected<Error> OverrunFail() const {
    const int line = LineAt(text_, breakLines_ ? overrun_->at : Given(overrun_->at));
    if (nextQuotedOnly_ < quotedOnly_.size() && LineAt(text_, quotedOnly_[nextQuotedOnly_]) <= line)
      return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    return SyntaxFail(
        fmt::format("line {}: reading on from here takes the YAML library more than {} bytes, for a text of {} "
                    "bytes: it holds every token after a flow collection that may turn out to be a key",
                    line, overrun_->budget, text_.size()));
  }

  std::unexpected<Error> QuotedOnlyFail(std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data() + at);
    const std::uint32_t cp = p[0] == 0x7f ? 0x7f
                             : p[0] == 0xC2
                                 ? p[1]
                                 : (std::uint32_t{p[0] & 0x0Fu} << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return SyntaxFail(
        fmt::format("line {}: the character U+{:04X} outside quotes: YAML allows it only in a quoted scalar",
                    LineAt(text_, at), cp));
  }

  // A place the library marks, in the text given.
  std::size_t Offset(const fy_mark* m) const {
    return breakLines_ ? breaker_.GivenOffset(m->input_pos) : Given(m->input_pos);
  }
  std::size_t FedSize() const { return breakLines_ || !marks_.empty() ? fed_.size() : text_.size(); }
  // A place in a text without its documents' byte-order marks (marks_), in
  // the text given.
  std::size_t Given(std::size_t fed) const {
    std::size_t given = fed;
    for (const std::size_t at : marks_) {
      if (at > given) break;
      given += kByteOrderMark.size();
    }
    return given;
  }

  // The column (from 1, in characters) of a place in the text given.
  int ColumnAt(std::size_t at) const {
    std::size_t from = at;
    while (from > 0 && !LineEndsAt(text_, from - 1)) --from;
    int column = 1;
    for (std::size_t i = from; i < at; ++i) column += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
    return column;
  }

  // The value of a scalar, read from the input where the library places it.
  Expected<std::string_view> ValueOf(fy_event* e, int line) {
    fy_token* t = e->scalar.value;
    const fy_mark* from = StartOf(t);
    const fy_mark* to = t ? fy_token_end_mark(t) : nullptr;
    if (!from || !to) {
      if (!TokenText(t).empty())
        return SyntaxFail(fmt::format("line {}: a scalar the YAML library places nowhere", line));
      return std::string_view();
    }
    const std::size_t a = Offset(from), b = Offset(to);
    if (a > b || b > text_.size())
      return SyntaxFail(fmt::format("line {}: a scalar the YAML library places outside the text", line));
    const std::string_view raw = text_.substr(a, b - a);
    const fy_scalar_style style = fy_token_scalar_style(t);
    // A long value is not held after its scalar.
    if (value_.capacity() > (std::size_t{64} << 10)) std::string().swap(value_);
    const bool quoted = style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED;
    for (; nextQuotedOnly_ < quotedOnly_.size() && quotedOnly_[nextQuotedOnly_] < b; ++nextQuotedOnly_)
      if (!quoted || quotedOnly_[nextQuotedOnly_] < a) return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    bool ok = true;
    switch (style) {
      case FYSS_PLAIN:
      case FYSS_ANY:
        if (raw.find_first_of("\r\n") == std::string_view::npos) return raw;
        ok = ReadFlow(raw, Flow::Plain, value_);
        break;
      case FYSS_SINGLE_QUOTED:
        if (raw.find_first_of("\r\n'") == std::string_view::npos) return raw;
        ok = ReadFlow(raw, Flow::Single, value_);
        break;
      case FYSS_DOUBLE_QUOTED:
        if (raw.find_first_of("\r\n\\") == std::string_view::npos) return raw;
        ok = ReadFlow(raw, Flow::Double, value_);
        break;
      case FYSS_LITERAL:
      case FYSS_FOLDED: {
        auto end = [&](fy_token* p) -> std::size_t {
          const fy_mark* m = p ? fy_token_end_mark(p) : nullptr;
          return m ? Offset(m) : 0;
        };
        auto header = BlockHeader(a, std::max(end(e->scalar.tag), end(e->scalar.anchor)));
        if (!header) {
          ok = false;
          break;
        }
        std::optional<std::size_t> indent;
        if (header->indent > 0) {
          // The content stands that far past the node it belongs to: the
          // open block collection, or the document (at -1).
          const int base = stack_.empty() ? -1 : stack_.back().column;
          if (base + header->indent < 0) {
            ok = false;
            break;
          }
          indent = static_cast<std::size_t>(base + header->indent);
        }
        ok = ReadBlock(raw, style == FYSS_FOLDED, header->chomp, indent, value_);
        break;
      }
      default:
        ok = false;
    }
    if (!ok) return SyntaxFail(fmt::format("line {}: a scalar the YAML library misreads", line));
    return std::string_view(value_);
  }

  struct Header {
    char chomp = 0;
    int indent = 0;  // 0: found from the text
  };
  // The header of the block scalar whose content starts at `content`: the
  // first indicator on the line before it (past `after`, where its tag or
  // anchor ends) that the rest of the line leaves as a header.
  std::optional<Header> BlockHeader(std::size_t content, std::size_t after) const {
    std::size_t end = content;
    if (end > 0 && text_[end - 1] == '\n') --end;
    if (end > 0 && text_[end - 1] == '\r') --end;
    const std::size_t lineStart = text_.find_last_of("\r\n", end == 0 ? std::string_view::npos : end - 1);
    std::size_t i = std::max(lineStart == std::string_view::npos ? 0 : lineStart + 1, std::min(after, end));
    for (; i < end; ++i) {
      if (text_[i] != '|' && text_[i] != '>') continue;
      Header h;
      std::size_t j = i + 1;
      for (int k = 0; k < 2 && j < end; ++k, ++j) {
        const char c = text_[j];
        if ((c == '+' || c == '-') && !h.chomp)
          h.chomp = c;
        else if (c >= '1' && c <= '9' && !h.indent)
          h.indent = c - '0';
        else
          break;
      }
      const std::size_t rest = j;
      while (j < end && IsBlank(text_[j])) ++j;
      if (j == end || (j > rest && text_[j] == '#')) return h;
    }
    return std::nullopt;
  }

  // Whether the next node stands where a mapping's key goes.
  bool AtKey() const {
    return !stack_.empty() && stack_.back().kind == Node::Kind::Mapping && !stack_.back().awaitingValue;
  }

  Status Handle(fy_event* e) {
    // A character allowed only in quotes that stands before the event, in
    // no scalar (a comment's, say), is refused before what the event brings.
    const fy_mark* m = fy_event_start_mark(e);
    if (!m && e->type == FYET_SCALAR) m = StartOf(e->scalar.tag) ? StartOf(e->scalar.tag) : StartOf(e->scalar.anchor);
    if (m && nextQuotedOnly_ < quotedOnly_.size() && quotedOnly_[nextQuotedOnly_] < Offset(m))
      return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    if (unmarked_ && e->type != FYET_DOCUMENT_START)
      return SyntaxFail(fmt::format("line {}: a document after directives starts with its marker \"---\"", LineOf(e)));
    switch (e->type) {
      case FYET_DOCUMENT_START: {
        // Directives stand before a document's start marker, never alone:
        // refused where the document's first node stands.
        fy_document_state* state = e->document_start.document_state;
        unmarked_ = e->document_start.implicit && state &&
                    (fy_document_state_version_explicit(state) || fy_document_state_tags_explicit(state));
        anchors_.clear();
        expandedNodes_ = expandedBytes_ = anchorBytes_ = 0;
        builder_.DocumentStart();
        return {};
      }
      case FYET_DOCUMENT_END:
        return builder_.DocumentEnd();
      case FYET_SCALAR: {
        const std::string_view tag = TokenText(e->scalar.tag);
        const bool plain = fy_token_scalar_style(e->scalar.value) == FYSS_PLAIN;
        const Typing typing = TypingOf(plain, tag);
        const int line = LineOf(e);
        auto value = ValueOf(e, line);
        if (!value) return Fail(value.error());
        const std::string_view text = *value;
        const std::string_view anchor = TokenText(e->scalar.anchor);
        if (!anchor.empty()) {
          const Node::Kind kind = typing == Typing::Plain && IsNullWord(text) ? Node::Kind::Null : Node::Kind::Scalar;
          if (auto s =
                  Keep(anchor,
                       Anchor{true, kind, std::string(text), typing, line, 1, WrittenSize(text, typing), ++anchorIds_},
                       line);
              !s)
            return s;
        }
        return DeliverScalar(text, typing, line, 1, AtKey() ? JSONSize(text) + 2 : WrittenSize(text, typing));
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        const int line = LineOf(e);
        if (stack_.size() >= kMaxDepth)
          return SyntaxFail(fmt::format("line {}: nested deeper than {} levels", line, kMaxDepth));
        const Node::Kind kind = e->type == FYET_MAPPING_START ? Node::Kind::Mapping : Node::Kind::Sequence;
        // Refused where it starts, before anything in it is read: a fault
        // inside it stands later in the text.
        if (AtKey()) return NotScalarKey(kind, line);
        const bool mapping = e->type == FYET_MAPPING_START;
        std::string anchor(TokenText(mapping ? e->mapping_start.anchor : e->sequence_start.anchor));
        const std::size_t id = ++anchorIds_;
        if (!anchor.empty())
          if (auto s = Keep(anchor, Anchor{false, Node::Kind::Null, {}, Typing::Plain, line, 0, 0, id}, line); !s)
            return s;
        const Typing typing = CollectionTypingOf(TokenText(mapping ? e->mapping_start.tag : e->sequence_start.tag));
        if (auto s = Write(3, line); !s) return s;  // its brackets and what follows it
        if (auto s = builder_.Begin(kind, typing, line); !s) return s;
        const fy_mark* m = fy_event_start_mark(e);
        stack_.push_back(Frame{kind, line, m ? m->column : 0, std::move(anchor), id});
        return {};
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        // An anchor of the same name inside it is the one its aliases
        // after it refer to: an anchor counts where it stands.
        if (!f.anchor.empty() && anchors_.at(f.anchor).id != f.anchorId) f.anchor.clear();
        if (auto s = builder_.End(f.anchor); !s) return s;
        if (!f.anchor.empty())
          if (auto s =
                  Keep(f.anchor, Anchor{true, f.kind, {}, Typing::Plain, f.line, f.nodes, f.bytes, f.anchorId}, f.line);
              !s)
            return s;
        return Counted(f.nodes, f.bytes);
      }
      case FYET_ALIAS: {
        const int line = LineOf(e);
        const std::string name(TokenText(e->alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return SyntaxFail(fmt::format("line {}: an alias to no anchor", line));
        const Anchor& a = it->second;
        if (!a.done) return SyntaxFail(fmt::format("line {}: an alias inside the node it refers to", line));
        expandedNodes_ += a.nodes;
        expandedBytes_ += a.bytes + kNodeText * a.nodes;
        if (expandedNodes_ > nodeBudget_)
          return SyntaxFail(fmt::format("line {}: aliases expand to far more nodes than the text holds", line));
        if (expandedBytes_ > byteBudget_)
          return SyntaxFail(fmt::format("line {}: aliases expand to far more bytes than the text holds", line));
        // A key given so stands where the alias does; a value keeps the
        // anchor's line, where its text is.
        if (a.kind == Node::Kind::Null || a.kind == Node::Kind::Scalar)
          return DeliverScalar(a.text, a.typing, AtKey() ? line : a.line, a.nodes, a.bytes);
        if (AtKey()) {
          faultLine_ = line;
          return NotScalarKey(a.kind, a.line);
        }
        if (auto s = Write(a.bytes + kNodeText * a.nodes, line); !s) return s;
        if (auto s = builder_.Alias(name, line); !s) return s;
        return Counted(a.nodes, a.bytes);
      }
      default:
        return {};
    }
  }

  static Status NotScalarKey(Node::Kind kind, int line) {
    return SyntaxFail(fmt::format("line {}: a {} as a key: keys must be scalars", line,
                                  kind == Node::Kind::Sequence ? "sequence" : "mapping"));
  }

  Status DeliverScalar(std::string_view text, Typing typing, int line, std::size_t nodes, std::size_t bytes) {
    if (auto s = Write(bytes + 1, line); !s) return s;  // and what follows it
    if (AtKey()) {
      if (auto s = builder_.Key(text, line); !s) return s;
    } else if (auto s = builder_.Scalar(text, typing, line); !s) {
      return s;
    }
    return Counted(nodes, bytes);
  }

  // What a scalar takes written as JSON, as TextBuilder writes it.
  std::size_t WrittenSize(std::string_view text, Typing typing) {
    if (typing == Typing::Text || (typing == Typing::Plain && !MayNotBeText(text))) return JSONSize(text) + 2;
    auto v = ScalarValue(std::string(text), typing);
    if (!v) return 4;  // null, and an error after the reading
    if (v->is_string()) return JSONSize(v->get_ref<const std::string&>()) + 2;
    scratch_.clear();
    json::Writer(scratch_).Any(*v);
    return scratch_.size();
  }

  // Counts what the JSON of the text takes written, within a budget: a
  // scalar of escapes takes up to three times its text, of some characters
  // (<, >, &) six, a number written anew up to eight.
  Status Write(std::size_t bytes, int line) {
    written_ += bytes;
    if (written_ <= writtenBudget_) return {};
    return SyntaxFail(fmt::format(
        "line {}: the JSON of the text would take more than {} bytes here, for a text of {} bytes: escapes and "
        "numbers written anew take more than their text",
        line, writtenBudget_, text_.size()));
  }

  // Keeps an anchor, within a budget: each costs about two hundred bytes
  // however short (its entry here and the builder's), and a text may hold
  // an anchor every few bytes.
  Status Keep(std::string_view name, Anchor a, int line) {
    auto cost = [](std::string_view key, const Anchor& x) { return kAnchorEntry + key.size() + x.text.size(); };
    auto [it, added] = anchors_.try_emplace(std::string(name));
    if (!added) anchorBytes_ -= cost(name, it->second);
    it->second = std::move(a);
    anchorBytes_ += cost(name, it->second);
    if (anchorBytes_ <= anchorBudget_) return {};
    return SyntaxFail(
        fmt::format("line {}: the anchors up to here take more than {} bytes to keep, for a text of {} "
                    "bytes: each takes about two hundred",
                    line, anchorBudget_, text_.size()));
  }

  // A finished node counts in its parent and, in a mapping, toggles between
  // key and value.
  Status Counted(std::size_t nodes, std::size_t bytes) {
    if (stack_.empty()) return {};
    Frame& top = stack_.back();
    top.nodes += nodes;
    top.bytes += bytes;
    if (top.kind == Node::Kind::Mapping) top.awaitingValue = !top.awaitingValue;
    return {};
  }

  Builder& builder_;
  const std::string_view text_;
  const std::vector<std::size_t>& quotedOnly_;
  const std::vector<std::size_t>& marks_;  // the byte-order marks that start later documents
  std::size_t nextQuotedOnly_ = 0;         // the first of them not yet found in a quoted scalar
  std::string value_;                      // the last scalar's, where it is not the input's bytes as they stand
  LineBreaker breaker_;
  const bool breakLines_;
  std::string fed_;  // the text as the parser reads it, when it is not the text given
  Library lib_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t expandedNodes_ = 0, expandedBytes_ = 0, anchorBytes_ = 0;
  std::size_t anchorIds_ = 0;
  std::size_t written_ = 0;  // WrittenSize of the documents so far
  std::string scratch_;
  bool unmarked_ = false;  // the document has directives but no start marker
  const std::size_t nodeBudget_, byteBudget_, anchorBudget_, writtenBudget_;
  const std::optional<Overrun> overrun_;
  std::optional<int> faultLine_;
  int line_ = 1;
  LineCounter lines_{text_};
};

// Builds the tree of the first document, within a budget: a node takes
// over a hundred bytes however short it is written ("- x"), so a long list
// of short items would take many times its text.
class TreeBuilder {
 public:
  std::optional<Node> first;

  explicit TreeBuilder(std::size_t length) : length_(length), budget_(kTreeTimes * length + kTreeBytes) {}

  void DocumentStart() {
    stack_.clear();
    anchors_.clear();
    // The first document is kept while the others are read.
    used_ = kept_;
  }
  Status DocumentEnd() {
    if (documents_++ == 0) {
      first = std::move(root_);
      kept_ = used_;
    }
    root_.reset();
    return {};
  }
  Status Key(std::string_view text, int line) {
    Pending& top = stack_.back();
    if (!top.keys.emplace(text).second)
      return SyntaxFail(fmt::format("line {}: the key {} appears twice in one mapping", line, gostr::Quote(text)));
    top.key = std::string(text);
    top.keyLine = line;
    const std::size_t set = kSetEntry + HeapOf(top.key);
    top.keyBytes += set;
    return Spend(set, line);
  }
  Status Scalar(std::string_view text, Typing typing, int line) {
    Node n = Node::Scalar(std::string(text), typing);
    n.line = line;
    if (n.typing == Typing::Plain && IsNullWord(n.text)) n.kind = Node::Kind::Null;
    if (auto s = Spend(HeapOf(n.text), line); !s) return s;
    return Place(std::move(n), line);
  }
  Status Begin(Node::Kind kind, Typing typing, int line) {
    Pending p;
    p.node.kind = kind;
    p.node.typing = typing;
    p.node.line = line;
    stack_.push_back(std::move(p));
    return {};
  }
  Status End(const std::string& anchor) {
    Node n = std::move(stack_.back().node);
    const int line = n.line;
    used_ -= stack_.back().keyBytes;
    stack_.pop_back();
    // A finished collection holds no room to grow: vectors grow by doubling.
    Shrink(n.items);
    Shrink(n.members);
    Shrink(n.keyLines);
    if (!anchor.empty()) {
      // Where the node goes: a path from the document's root, which stays
      // true while the document only grows. It is copied when an alias
      // asks for it, not before.
      auto [it, added] = anchors_.try_emplace(anchor);
      std::vector<std::uint32_t>& path = it->second;
      const std::size_t before = added ? 0 : path.capacity();
      path.clear();
      for (const Pending& p : stack_) path.push_back(static_cast<std::uint32_t>(Count(p.node)));
      const std::size_t cost = (added ? kPathEntry + HeapOf(anchor) : 0) + (path.capacity() - before) * 4;
      if (auto s = Spend(cost, line); !s) return s;
    }
    return Place(std::move(n), line);
  }
  Status Alias(const std::string& anchor, int line) {
    const Node& from = *Resolve(anchors_.at(anchor));
    if (auto s = Spend(CopyBytes(from), line); !s) return s;
    Node copy(from);
    return Place(std::move(copy), line);
  }

 private:
  struct Pending {
    Node node;
    std::string key;  // a mapping's key awaiting its value
    int keyLine = 0;
    std::unordered_set<std::string> keys;  // a mapping's keys so far
    std::size_t keyBytes = 0;              // what they take
  };

  // The tree may take this many times the text's length, plus this many
  // bytes; an entry of a set of keys or of the anchors' paths is counted
  // as this many bytes, with its text.
  static constexpr std::size_t kTreeTimes = 2;
  static constexpr std::size_t kTreeBytes = std::size_t{4} << 20;
  static constexpr std::size_t kSetEntry = 80;
  static constexpr std::size_t kPathEntry = 96;

  // The heap a text of this capacity holds beyond its string: none while it
  // fits inside.
  static std::size_t HeapFor(std::size_t capacity) { return capacity > std::string().capacity() ? capacity + 1 : 0; }
  static std::size_t HeapOf(const std::string& s) { return HeapFor(s.capacity()); }
  // What a copy of a finished node holds beyond the node itself: its
  // vectors and texts exactly as long as they are.
  static std::size_t CopyBytes(const Node& n) {
    std::size_t bytes = HeapFor(n.text.size());
    bytes += n.items.size() * sizeof(Node) + n.members.size() * sizeof(n.members[0]) + n.keyLines.size() * sizeof(int);
    for (const Node& item : n.items) bytes += CopyBytes(item);
    for (const auto& [key, value] : n.members) bytes += HeapFor(key.size()) + CopyBytes(value);
    return bytes;
  }

  Status Spend(std::size_t bytes, int line) {
    used_ += bytes;
    if (used_ <= budget_) return {};
    return SyntaxFail(fmt::format(
        "line {}: the tree of the text would take more than {} bytes here, for a text of {} bytes: a node takes "
        "over a hundred bytes, however short it is written",
        line, budget_, length_));
  }

  static std::size_t Count(const Node& n) { return n.kind == Node::Kind::Sequence ? n.items.size() : n.members.size(); }
  static const Node& Child(const Node& n, std::size_t i) {
    return n.kind == Node::Kind::Sequence ? n.items[i] : n.members[i].second;
  }
  // The finished node at a path: down the open nodes while the path follows
  // them, then down finished ones.
  const Node* Resolve(const std::vector<std::uint32_t>& path) const {
    std::size_t level = 0;
    const Node* n = &stack_[0].node;
    bool open = true;
    for (const std::uint32_t i : path) {
      if (open && i == Count(*n) && level + 1 < stack_.size()) {
        n = &stack_[++level].node;
        continue;
      }
      open = false;
      n = &Child(*n, i);
    }
    return n;
  }
  // Places a node in the one open around it: what its vectors grow by is
  // spent, the node's own heap was already.
  Status Place(Node n, int line) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return {};
    }
    Pending& top = stack_.back();
    Node& parent = top.node;
    if (parent.kind == Node::Kind::Sequence) {
      if (auto s = Room(parent.items, line); !s) return s;
      parent.items.push_back(std::move(n));
      return {};
    }
    if (auto s = Room(parent.members, line); !s) return s;
    if (auto s = Room(parent.keyLines, line); !s) return s;
    if (auto s = Spend(HeapOf(top.key), line); !s) return s;
    parent.members.emplace_back(std::move(top.key), std::move(n));
    parent.keyLines.push_back(top.keyLine);
    return {};
  }
  // Spends what a vector grows by before it grows: while it moves, the old
  // room and the new are both held. It doubles, or grows by what the
  // budget leaves.
  template <class T>
  Status Room(std::vector<T>& v, int line) {
    if (v.size() < v.capacity()) return {};
    const std::size_t left = used_ < budget_ ? (budget_ - used_) / sizeof(T) : 0;
    const std::size_t grown = std::min(std::max<std::size_t>(2 * v.capacity(), 1), std::max(left, v.capacity() + 1));
    if (auto s = Spend(grown * sizeof(T), line); !s) return s;
    used_ -= v.capacity() * sizeof(T);
    v.reserve(grown);
    return {};
  }
  // Gives back a vector's room to grow, where the budget leaves room for
  // the move.
  template <class T>
  void Shrink(std::vector<T>& v) {
    if (v.size() == v.capacity() || used_ + v.size() * sizeof(T) > budget_) return;
    used_ -= (v.capacity() - v.size()) * sizeof(T);
    v.shrink_to_fit();
  }

  std::vector<Pending> stack_;
  std::optional<Node> root_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> anchors_;  // each anchored collection's path
  const std::size_t length_, budget_;
  std::size_t used_ = 0, kept_ = 0;  // by the tree so far, and by the first document
  int documents_ = 0;
};

// Writes every document as compact JSON text, members in document order,
// and keeps the first. Per member of an open mapping it keeps only where
// the member starts, so a long mapping costs little more than its text; a
// key given twice is found when its mapping ends, by sorting those.
class TextBuilder {
 public:
  std::string first;  // the first document
  json::Kind firstKind = json::Kind::Null;
  bool firstIsDocument = false;  // there is one, and it is not a lone untagged null
  std::optional<Error> misfit;   // the first scalar of it that does not fit its tag
  struct Repeat {
    int document;         // from 0
    std::size_t mapping;  // in the document, in the order they start, from 0
    std::size_t member;   // of the mapping, from 0: the key's second mention
    std::string key;
  };
  std::optional<Repeat> repeat;  // set when End fails on a key given twice

  // `length`: of the text read; room for the first document is made at once,
  // as a text grown by doubling would be held about twice while copied. The
  // JSON of a JSON text is no longer than it (but for numbers written anew),
  // and the parser reads a copy of it besides.
  // Past that room it grows at once to what the reader lets it write
  // (kWrittenTimes): grown by doubling, it would be held far past that.
  TextBuilder(std::size_t length, bool json)
      : room_(json ? length + 64 : length + length / 2 + 64), most_(kWrittenTimes * length + kWrittenBytes + 64) {}

  void DocumentStart() {
    out_.clear();
    if (documents_ == 0) out_.reserve(room_);
    stack_.clear();
    members_.clear();
    anchors_.clear();
    mappings_ = 0;
    rootSeen_ = false;
  }
  Status DocumentEnd() {
    if (documents_++ == 0) {
      first = std::move(out_);
      firstKind = rootKind_;
      firstIsDocument = rootSeen_ && !rootPlainNull_;
    }
    out_ = std::string();
    anchors_.clear();
    return {};
  }
  Status Key(std::string_view text, int) {
    Room(JSONSize(text) + 4);
    Frame& f = stack_.back();
    if (f.count++ > 0) out_.push_back(',');
    if (out_.size() > std::numeric_limits<std::uint32_t>::max()) return SyntaxFail("the document is too long");
    members_.push_back(static_cast<std::uint32_t>(out_.size()));
    json::AppendQuoted(out_, text);
    out_.push_back(':');
    return {};
  }
  Status Scalar(std::string_view text, Typing typing, int line) {
    Room(JSONSize(text) + 40);  // a number written anew takes at most about thirty
    const bool root = stack_.empty();
    BeforeValue();
    const json::Kind kind = WriteScalar(text, typing, line);
    if (root) Root(kind, typing == Typing::Plain && IsNullWord(text));
    return {};
  }
  Status Begin(Node::Kind kind, Typing typing, int line) {
    if (!FitsTag(kind, typing)) Misfit(line, typing);
    if (stack_.empty()) Root(kind == Node::Kind::Mapping ? json::Kind::Object : json::Kind::Array, false);
    Room(2);
    BeforeValue();
    const bool mapping = kind == Node::Kind::Mapping;
    stack_.push_back(Frame{mapping, out_.size(), members_.size(), 0, mapping ? mappings_++ : 0});
    out_.push_back(mapping ? '{' : '[');
    return {};
  }
  Status End(const std::string& anchor) {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.mapping) {
      if (auto s = Check(f); !s) return s;
    }
    out_.push_back(f.mapping ? '}' : ']');
    // Where it stands in the text, which only grows: copied when an alias
    // asks for it, not before.
    if (!anchor.empty()) anchors_[anchor] = {f.open, out_.size() - f.open};
    return {};
  }
  Status Alias(const std::string& anchor, int) {
    const auto [at, length] = anchors_.at(anchor);
    Room(length + 1);
    BeforeValue();
    out_.append(out_.data() + at, length);
    return {};
  }

 private:
  struct Frame {
    bool mapping;
    std::size_t open;     // where its bracket is
    std::size_t base;     // its first entry in members_
    std::size_t count;    // members or items so far
    std::size_t ordinal;  // a mapping's, in the document
  };

  // The value may be a secret: the error names where it stands, not what it is.
  void Misfit(int line, Typing typing) {
    if (documents_ == 0 && !misfit)
      misfit = Error::Format("yaml: line {}: the value does not fit its tag {}", line, TagName(typing));
  }

  void Root(json::Kind kind, bool plainNull) {
    rootSeen_ = true;
    rootKind_ = kind;
    rootPlainNull_ = plainNull;
  }
  // Room for n more bytes.
  void Room(std::size_t n) {
    if (out_.size() + n <= out_.capacity()) return;
    // Not reserve: it would at least double the room.
    std::string grown;
    grown.reserve(std::max(out_.size() + n, most_));
    grown.append(out_);
    out_.swap(grown);
  }

  void BeforeValue() {
    if (stack_.empty() || stack_.back().mapping) return;
    if (stack_.back().count++ > 0) out_.push_back(',');
  }

  json::Kind WriteScalar(std::string_view text, Typing typing, int line) {
    if (typing == Typing::Text || (typing == Typing::Plain && !MayNotBeText(text))) {
      json::AppendQuoted(out_, text);
      return json::Kind::String;
    }
    auto v = ScalarValue(std::string(text), typing);
    if (!v) {
      Misfit(line, typing);
      out_.append("null");
      return json::Kind::Null;
    }
    json::Writer w(out_);
    w.Any(*v);
    return v->is_null()      ? json::Kind::Null
           : v->is_boolean() ? json::Kind::Bool
           : v->is_string()  ? json::Kind::String
                             : json::Kind::Number;
  }

  // A key given twice in the mapping: the earliest second mention of one,
  // or of one in the mappings around it, as a reading that stops at the
  // first finds.
  Status Check(const Frame& f) {
    if (Note(f, members_.size())) {
      // Its members are no members of the mappings around it.
      members_.resize(f.base);
      OpenRepeat();
      return SyntaxFail("a key appears twice in one mapping");
    }
    members_.resize(f.base);
    return {};
  }

  // Notes the earliest second mention of a key among the mapping's members
  // (f.base to `to`), when it comes before the one noted; whether there is one.
  bool Note(const Frame& f, std::size_t to) {
    const auto from = members_.begin() + static_cast<std::ptrdiff_t>(f.base),
               end = members_.begin() + static_cast<std::ptrdiff_t>(to);
    if (to - f.base < 2) return false;
    auto cmp = [&](std::uint32_t a, std::uint32_t b) { return json::CompareStringTokens(out_, a, b); };
    bool ordered = true;
    for (auto it = from; ordered && it + 1 < end; ++it) ordered = cmp(it[0], it[1]) < 0;
    if (ordered) return false;
    std::sort(from, end, [&](std::uint32_t a, std::uint32_t b) {
      const int c = cmp(a, b);
      return c < 0 || (c == 0 && a < b);
    });
    std::optional<std::uint32_t> again;
    for (auto it = from; it + 1 < end; ++it)
      if (cmp(it[0], it[1]) == 0 && (!again || it[1] < *again)) again = it[1];
    if (!again) return false;
    if (!repeat || *again < repeatAt_) {
      const auto rank = static_cast<std::size_t>(std::count_if(from, end, [&](std::uint32_t m) { return m < *again; }));
      repeat = Repeat{documents_, f.ordinal, rank, json::DecodeStringToken(out_, *again)};
      repeatAt_ = *again;
    }
    return true;
  }

 public:
  // After a failure: whether a key was given twice in a mapping still open.
  bool OpenRepeat() {
    for (std::size_t k = 0; k < stack_.size(); ++k)
      if (stack_[k].mapping) Note(stack_[k], k + 1 < stack_.size() ? stack_[k + 1].base : members_.size());
    return repeat.has_value();
  }

 private:
  std::string out_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> members_;  // where each member of the open mappings starts
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>>
      anchors_;  // each anchored collection's text in out_
  const std::size_t room_, most_;
  std::uint32_t repeatAt_ = 0;  // where the repeat noted stands in out_
  std::size_t mappings_ = 0;
  int documents_ = 0;
  bool rootSeen_ = false, rootPlainNull_ = false;
  json::Kind rootKind_ = json::Kind::Null;
};

// The line of one key, found again by a second reading: the key TextBuilder
// found given twice.
class KeyLineFinder {
 public:
  explicit KeyLineFinder(const TextBuilder::Repeat& r) : want_(r) {}
  std::optional<int> line;

  void DocumentStart() {
    mappings_ = 0;
    stack_.clear();
  }
  Status DocumentEnd() {
    ++documents_;
    return {};
  }
  Status Key(std::string_view, int l) {
    if (stack_.empty() || !stack_.back() || keys_++ != want_.member) return {};
    line = l;
    return SyntaxFail("found");  // no need to read on
  }
  Status Scalar(std::string_view, Typing, int) { return {}; }
  Status Begin(Node::Kind kind, Typing, int) {
    const bool mapping = kind == Node::Kind::Mapping;
    stack_.push_back(mapping && documents_ == want_.document && mappings_++ == want_.mapping);
    return {};
  }
  Status End(const std::string&) {
    stack_.pop_back();
    return {};
  }
  Status Alias(const std::string&, int) { return {}; }

 private:
  const TextBuilder::Repeat& want_;
  int documents_ = 0;
  std::size_t mappings_ = 0, keys_ = 0;
  std::vector<bool> stack_;  // whether each open node is the mapping sought
};

// The value may be a secret: the error names where it stands, not what it is.
std::unexpected<Error> TagMisfit(const Node& n) {
  return Failf("yaml: line {}: the value does not fit its tag {}", n.line, TagName(n.typing));
}

// The line a syntax error names.
std::optional<int> LineOf(const Error& e) {
  const auto* syntax = e.Find<SyntaxError>();
  if (!syntax || !syntax->detail.starts_with("line ")) return std::nullopt;
  int line = 0;
  const char* from = syntax->detail.data() + 5;
  if (auto [p, ec] = std::from_chars(from, syntax->detail.data() + syntax->detail.size(), line); ec != std::errc())
    return std::nullopt;
  return line;
}

}  // namespace

Node* Node::Find(std::string_view key) {
  for (auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

Node& Node::Set(std::string_view key) {
  if (Node* n = Find(key)) return *n;
  members.emplace_back(std::string(key), Node{});
  keyLines.resize(members.size());
  return members.back().second;
}

Expected<std::optional<Node>> Parse(std::string_view text) {
  auto checked = CheckText(text);
  if (!checked) return Fail(checked.error());
  TreeBuilder tree(text.size());
  const bool isJSON = json::Validate(text).has_value();
  if (auto s = Reader<TreeBuilder>(text, *checked, tree, isJSON).Run(); !s) return Fail(s.error());
  // A document of a lone untagged null is no document, as an empty text.
  auto& first = tree.first;
  if (first && first->kind == Node::Kind::Null && first->typing == Typing::Plain) return std::optional<Node>{};
  return std::move(first);
}

Expected<std::optional<JSONText>> DecodeJSONText(std::string_view text) {
  auto checked = CheckText(text);
  if (!checked) return Fail(checked.error());
  const bool isJSON = json::Validate(text).has_value();
  TextBuilder b(text.size(), isJSON);
  Reader<TextBuilder> reader(text, *checked, b, isJSON);
  if (auto s = reader.Run(); !s) {
    // A key given twice is found when its mapping ends: where the text
    // fails before that, the earlier of the two is the one reported.
    const bool repeated = b.repeat.has_value();
    if (!repeated && !b.OpenRepeat()) return Fail(s.error());
    KeyLineFinder finder(*b.repeat);
    (void)Reader<KeyLineFinder>(text, *checked, finder, isJSON).Run();
    const int line = finder.line.value_or(0);
    if (!repeated)
      if (auto failed = reader.faultLine() ? reader.faultLine() : LineOf(s.error()); failed && *failed < line)
        return Fail(s.error());
    return SyntaxFail(
        fmt::format("line {}: the key {} appears twice in one mapping", line, gostr::Quote(b.repeat->key)));
  }
  if (b.misfit) return Fail(*b.misfit);
  if (!b.firstIsDocument) return std::optional<JSONText>{};
  return std::optional<JSONText>(JSONText{b.firstKind, std::move(b.first)});
}

std::string Emit(const Node& root) {
  if (IsInline(root)) {
    std::string text = InlineText(root);
    // At the start of a line, these read as the markers of a document.
    if (text.starts_with("---") || text.starts_with("...")) text = YAMLQuote(root.text);
    return text + "\n";
  }
  std::string out;
  EmitBlock(root, 0, out);
  return out;
}

Expected<json::Value> ToJSON(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return json::Value(nullptr);
    case Node::Kind::Scalar: {
      auto v = ScalarValue(n);
      if (!v) return TagMisfit(n);
      return std::move(*v);
    }
    case Node::Kind::Sequence: {
      if (!FitsTag(n.kind, n.typing)) return TagMisfit(n);
      json::Value a = json::Value::array();
      for (const auto& item : n.items) {
        auto v = ToJSON(item);
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      return a;
    }
    case Node::Kind::Mapping: {
      if (!FitsTag(n.kind, n.typing)) return TagMisfit(n);
      json::Value o = json::Value::object();
      for (const auto& [k, v] : n.members) {
        auto value = ToJSON(v);
        if (!value) return value;
        o[k] = std::move(*value);
      }
      return o;
    }
  }
  return json::Value(nullptr);
}

Expected<std::optional<json::Value>> DecodeJSON(std::string_view text) {
  auto tree = Parse(text);
  if (!tree) return Fail(tree.error());
  if (!*tree) return std::optional<json::Value>{};
  auto v = ToJSON(**tree);
  if (!v) return Fail(v.error());
  return std::optional<json::Value>(std::move(*v));
}

}  // namespace zrk::yaml
