/*
 * Moves YAML text into a tree of Node values and from there either back to block-style YAML or on
 * to JSON values. Parse lets yaml-cpp read the text and copies the result, so no yaml-cpp type
 * leaves this code. Types are not settled while parsing: a scalar keeps its text and a plain flag,
 * ToJSON works out null, boolean or number from them, and Emit uses the flag to decide on quotes.
 * Failures of yaml-cpp come back as errors instead of exceptions.
 */
#include "cmd/provision/yaml_doc.hpp"

#include <charconv>
#include <cmath>
#include <regex>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/base/strings.hpp"

namespace zrk::cmd::yaml {

namespace {

// Copies the tree recursively, so a node reached through several aliases becomes a separate copy
// at each place. Null and undefined nodes fall to the default case and keep the initial Null kind.
Node FromYaml(const YAML::Node& y) {
  Node n;
  switch (y.Type()) {
    case YAML::NodeType::Scalar: {
      // "?" marks a plain scalar; quoted and block scalars carry "!", and
      // an explicit !!str makes a text too.
      const std::string& tag = y.Tag();
      bool plain = tag == "?" || (tag != "!" && tag != "tag:yaml.org,2002:str" && tag.empty());
      return Node::Scalar(y.Scalar(), plain);
    }
    case YAML::NodeType::Sequence:
      n.kind = Node::Kind::Sequence;
      for (const auto& item : y) n.items.push_back(FromYaml(item));
      return n;
    case YAML::NodeType::Map:
      n.kind = Node::Kind::Mapping;
      for (const auto& kv : y) {
        // A key that is itself a sequence or mapping is kept as its YAML text. Whether a key was
        // quoted is not recorded: 1 and "1" both become the text 1.
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
        n.members.emplace_back(std::move(key), FromYaml(kv.second));
      }
      return n;
    default:
      return n;
  }
}

bool IsNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Only these six spellings count; yes, on or tRUE stay texts.
std::optional<bool> BoolWord(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Gives none when the text is no number or does not fit, and ToJSON then keeps it as text. For
// example 0x1F gives 31, 0o17 gives 15 and 007 is decimal 7.
std::optional<json::Value> NumberWord(const std::string& s) {
  static const std::regex dec("[-+]?[0-9]+");
  static const std::regex oct("0o[0-7]+");
  static const std::regex hex("0x[0-9a-fA-F]+");
  static const std::regex flt(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  auto integer = [](std::string_view digits, int base, bool neg) -> std::optional<json::Value> {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // Overflow ends here as well. Octal and hex return that none directly, while a decimal goes on
    // to the floating-point step: 9223372036854775808, one past the largest int64, becomes a
    // double.
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return json::Value(neg ? -v : v);
  };
  if (std::regex_match(s, dec)) {
    std::string_view d = s;
    bool neg = false;
    if (d[0] == '+' || d[0] == '-') {
      neg = d[0] == '-';
      d.remove_prefix(1);
    }
    if (auto v = integer(d, 10, neg)) return v;
    // Too large for an integer: a floating-point value, as JSON would read it.
  } else if (std::regex_match(s, oct)) {
    return integer(std::string_view(s).substr(2), 8, false);
  } else if (std::regex_match(s, hex)) {
    return integer(std::string_view(s).substr(2), 16, false);
  }
  if (std::regex_match(s, flt) || std::regex_match(s, dec)) {
    double d = 0;
    // std::from_chars accepts a leading minus but not a plus, so +1.5 is read from its second
    // character. A value out of range, such as 1e999, fails the check below and gives none.
    auto [p, ec] = std::from_chars(s.data() + (s[0] == '+'), s.data() + s.size(), d);
    if (ec == std::errc() && p == s.data() + s.size()) return json::Value(d);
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

// Stricter than PlainSafe because a key has no plain flag: keys that read as null, a boolean or a
// number, such as true or 1777, get quotes.
bool PlainKey(std::string_view s) {
  static const std::regex key("[A-Za-z_][A-Za-z0-9_./-]*");
  return std::regex_match(s.begin(), s.end(), key) && IsNullWord(s) == false && !BoolWord(s);
}

std::string KeyText(const std::string& k) { return PlainKey(k) ? k : YAMLQuote(k); }

std::string ScalarText(const Node& n) {
  // The flag carries the type: a plain 1777 is written bare and stays a number, a quoted one gets
  // its quotes back and stays a text.
  if (n.plain && PlainSafe(n.text)) return n.text;
  if (n.plain && n.text.empty()) return "\"\"";
  // A quoted text that would read back as another type must stay quoted;
  // so must anything a plain scalar cannot hold.
  return YAMLQuote(n.text);
}

// Empty sequences and mappings belong here because block style has no form for them; they are
// written as [] and {}.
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

// With firstInline the first member goes on the current line, after the "- " that EmitSequence has
// just written. The later members use indent, which must therefore be two past the dash: {a: 1, b:
// 2} as an item gives "- a: 1", then "  b: 2".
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
      // A sequence keeps its dashes in the column of its key, which YAML allows; a nested mapping
      // must go deeper to be told from its parent.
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

// Callers rule out inline nodes first, so whatever is not a mapping here is a non-empty sequence.
void EmitBlock(const Node& n, int indent, std::string& out) {
  if (n.kind == Node::Kind::Mapping)
    EmitMapping(n, indent, out, false);
  else
    EmitSequence(n, indent, out, false);
}

}  // namespace

// Linear search that returns the first match. The pointer aims into members, so a Set that appends
// may invalidate it.
Node* Node::Find(std::string_view key) {
  for (auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

// Appends at the end, which keeps file order for Emit. kind is left alone, so the node should
// already be a mapping for the member to be written.
Node& Node::Set(std::string_view key) {
  if (Node* n = Find(key)) return *n;
  members.emplace_back(std::string(key), Node{});
  return members.back().second;
}

Expected<std::optional<Node>> Parse(std::string_view text) {
  try {
    YAML::Node y = YAML::Load(std::string(text));
    if (!y.IsDefined() || y.IsNull()) {
      // An empty text, or one of only comments, holds no document.
      if (!y.IsDefined() || y.Tag().empty() || y.Tag() == "?") return std::optional<Node>{};
    }
    return std::optional<Node>(FromYaml(y));
  } catch (const YAML::Exception& e) {
    return Failf("yaml: {}", e.what());
  } catch (const std::exception& e) {
    return Failf("yaml: {}", e.what());
  }
}

std::string Emit(const Node& root) {
  if (IsInline(root)) return InlineText(root) + "\n";
  std::string out;
  EmitBlock(root, 0, out);
  return out;
}

// Anything not written plain is a text before its words are looked at, so "true" in quotes never
// becomes a boolean.
json::Value ToJSON(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return json::Value(nullptr);
    case Node::Kind::Scalar: {
      if (!n.plain) return json::Value(n.text);
      if (IsNullWord(n.text)) return json::Value(nullptr);
      if (auto b = BoolWord(n.text)) return json::Value(*b);
      if (auto num = NumberWord(n.text)) return *num;
      return json::Value(n.text);
    }
    case Node::Kind::Sequence: {
      json::Value a = json::Value::array();
      for (const auto& item : n.items) a.push_back(ToJSON(item));
      return a;
    }
    case Node::Kind::Mapping: {
      json::Value o = json::Value::object();
      for (const auto& [k, v] : n.members) o[k] = ToJSON(v);
      return o;
    }
  }
  return json::Value(nullptr);
}

// Three outcomes: an error for bad YAML, an empty optional for no document, otherwise the value.
Expected<std::optional<json::Value>> DecodeJSON(std::string_view text) {
  auto tree = Parse(text);
  if (!tree) return Fail(tree.error());
  if (!*tree) return std::optional<json::Value>{};
  return std::optional<json::Value>(ToJSON(**tree));
}

}  // namespace zrk::cmd::yaml
