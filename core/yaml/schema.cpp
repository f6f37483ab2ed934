#include "core/yaml/schema.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace zrk::yaml::internal {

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

namespace {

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
std::optional<json::Value> IntWord(std::string_view s) {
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
  if (s.starts_with("0o") && AllDigits(s, 2, 8)) return integer(s.substr(2), 8);
  if (s.starts_with("0x") && AllDigits(s, 2, 16)) return integer(s.substr(2), 16);
  return std::nullopt;
}

// A floating-point form of the core schema (a decimal integer among them):
// its value; the text for .inf, .nan and values beyond a double, which JSON
// cannot hold; none for a text of no such form.
std::optional<json::Value> FloatWord(std::string_view s) {
  if (SpecialFloatForm(s)) return json::Value(s);
  if (!FloatForm(s)) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data() + (s[0] == '+'), s.data() + s.size(), d);
  if (ec == std::errc() && p == s.data() + s.size() && std::isfinite(d)) return json::Value(d);
  return json::Value(s);
}

}  // namespace

std::optional<json::Value> ScalarValue(std::string_view text, Typing typing) {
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

bool FitsTag(Node::Kind kind, Typing typing) {
  return typing == Typing::Plain || (kind == Node::Kind::Sequence && typing == Typing::Seq) ||
         (kind == Node::Kind::Mapping && typing == Typing::Map);
}
std::optional<json::Value> ScalarValue(const Node& n) { return ScalarValue(n.text, n.typing); }

bool MayNotBeText(std::string_view s) {
  if (s.empty()) return true;
  const char c = s[0];
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == '~' || c == 'n' || c == 'N' || c == 't' || c == 'T' ||
         c == 'f' || c == 'F';
}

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

Typing CollectionTypingOf(std::string_view tag) {
  if (!tag.starts_with(kCoreTag)) return Typing::Plain;
  const std::string_view name = tag.substr(kCoreTag.size());
  if (name == "str") return Typing::Text;
  for (std::string_view core : {"int", "float", "bool", "null", "seq", "map"})
    if (name == core) return TypingOf(true, tag);
  return Typing::Plain;
}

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

}  // namespace zrk::yaml::internal
