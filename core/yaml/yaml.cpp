#include "core/yaml/yaml.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <regex>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/base/strings.hpp"

namespace zrk::yaml {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// How yaml-cpp's tag of a scalar reads: "?" marks a plain scalar, "!" a
// quoted or block one (or the non-specific tag written as "!").
Typing TypingOf(const std::string& tag) {
  if (tag == "?" || tag.empty()) return Typing::Plain;
  if (!tag.starts_with(kCoreTag)) return Typing::Text;
  const std::string_view name = std::string_view(tag).substr(kCoreTag.size());
  if (name == "int") return Typing::Int;
  if (name == "float") return Typing::Float;
  if (name == "bool") return Typing::Bool;
  if (name == "null") return Typing::Null;
  return Typing::Text;  // !!str, and the core tags of no scalar type of the schema (!!binary, …)
}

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
    case Typing::Plain:
    case Typing::Text:
      break;
  }
  return "!!str";
}

Node FromYaml(const YAML::Node& y) {
  Node n;
  n.line = y.Mark().line + 1;
  switch (y.Type()) {
    case YAML::NodeType::Scalar: {
      Node s = Node::Scalar(y.Scalar(), TypingOf(y.Tag()));
      s.line = n.line;
      return s;
    }
    case YAML::NodeType::Sequence:
      n.kind = Node::Kind::Sequence;
      for (const auto& item : y) n.items.push_back(FromYaml(item));
      return n;
    case YAML::NodeType::Map:
      n.kind = Node::Kind::Mapping;
      for (const auto& kv : y) {
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
        n.members.emplace_back(std::move(key), FromYaml(kv.second));
      }
      return n;
    default:
      return n;
  }
}

bool IsNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> BoolWord(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// An integer form of the core schema: its value; the text when JSON cannot
// hold it as a number; none for a text of no integer form.
std::optional<json::Value> IntWord(const std::string& s) {
  static const std::regex dec("[-+]?[0-9]+");
  static const std::regex oct("0o[0-7]+");
  static const std::regex hex("0x[0-9a-fA-F]+");
  auto integer = [&](std::string_view digits, int base) -> json::Value {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec == std::errc() && p == digits.data() + digits.size()) return json::Value(v);
    return json::Value(s);  // beyond 64 bits
  };
  if (std::regex_match(s, dec)) {
    std::string_view d = s;
    if (d[0] == '+') d.remove_prefix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
    if (ec == std::errc() && p == d.data() + d.size()) return json::Value(v);
    // Too large for an integer: a floating-point value, as JSON would read
    // it, while a double holds it; beyond that the text.
    double f = 0;
    auto [q, fec] = std::from_chars(d.data(), d.data() + d.size(), f);
    if (fec == std::errc() && q == d.data() + d.size() && std::isfinite(f)) return json::Value(f);
    return json::Value(s);
  }
  if (std::regex_match(s, oct)) return integer(std::string_view(s).substr(2), 8);
  if (std::regex_match(s, hex)) return integer(std::string_view(s).substr(2), 16);
  return std::nullopt;
}

// A floating-point form of the core schema (a decimal integer among them):
// its value; the text for .inf, .nan and values beyond a double, which JSON
// cannot hold; none for a text of no such form.
std::optional<json::Value> FloatWord(const std::string& s) {
  static const std::regex flt(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  static const std::regex special(R"([-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  if (std::regex_match(s, special)) return json::Value(s);
  if (!std::regex_match(s, flt)) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data() + (s[0] == '+'), s.data() + s.size(), d);
  if (ec == std::errc() && p == s.data() + s.size() && std::isfinite(d)) return json::Value(d);
  return json::Value(s);
}

// The value of a scalar by its Typing; none when the text is not a form of
// its tag.
std::optional<json::Value> ScalarValue(const Node& n) {
  switch (n.typing) {
    case Typing::Text:
      return json::Value(n.text);
    case Typing::Plain:
      if (IsNullWord(n.text)) return json::Value(nullptr);
      if (auto b = BoolWord(n.text)) return json::Value(*b);
      if (auto i = IntWord(n.text)) return i;
      if (auto f = FloatWord(n.text)) return f;
      return json::Value(n.text);
    case Typing::Int:
      return IntWord(n.text);
    case Typing::Float:
      return FloatWord(n.text);
    case Typing::Bool:
      if (auto b = BoolWord(n.text)) return json::Value(*b);
      return std::nullopt;
    case Typing::Null:
      if (IsNullWord(n.text)) return json::Value(nullptr);
      return std::nullopt;
  }
  return std::nullopt;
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
  static const std::regex key("[A-Za-z_][A-Za-z0-9_./-]*");
  return std::regex_match(s.begin(), s.end(), key) && IsNullWord(s) == false && !BoolWord(s);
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

}  // namespace

Node* Node::Find(std::string_view key) {
  for (auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

Node& Node::Set(std::string_view key) {
  if (Node* n = Find(key)) return *n;
  members.emplace_back(std::string(key), Node{});
  return members.back().second;
}

Expected<std::optional<Node>> Parse(std::string_view text) {
  try {
    // Every document is read, so that a broken one after the first is an
    // error too; the first is the value.
    std::vector<YAML::Node> docs = YAML::LoadAll(std::string(text));
    if (docs.empty()) return std::optional<Node>{};
    const YAML::Node& y = docs.front();
    if (!y.IsDefined() || y.IsNull()) {
      // An empty text, or one of only comments, holds no document.
      if (!y.IsDefined() || y.Tag().empty() || y.Tag() == "?") return std::optional<Node>{};
    }
    return std::optional<Node>(FromYaml(y));
  } catch (const std::exception& e) {
    // YAML::Exception among them.
    return Fail(Error::Typed(fmt::format("yaml: {}", e.what()), SyntaxError{e.what()}));
  }
}

std::string Emit(const Node& root) {
  if (IsInline(root)) return InlineText(root) + "\n";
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
      // The value may be a secret: the error names where it stands, not what it is.
      if (!v) return Failf("yaml: line {}: the value does not fit its tag {}", n.line, TagName(n.typing));
      return std::move(*v);
    }
    case Node::Kind::Sequence: {
      json::Value a = json::Value::array();
      for (const auto& item : n.items) {
        auto v = ToJSON(item);
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      return a;
    }
    case Node::Kind::Mapping: {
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
