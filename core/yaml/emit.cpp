// The block-style writer of a tree (the Juju bundle).

#include <fmt/format.h>

#include "core/base/strings.hpp"
#include "core/yaml/schema.hpp"
#include "core/yaml/yaml.hpp"

namespace zrk::yaml {

namespace {

using internal::BoolWord;
using internal::IsDigit;
using internal::IsNullWord;
using internal::TagName;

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

}  // namespace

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

}  // namespace zrk::yaml
