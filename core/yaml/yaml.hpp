#pragma once
// The YAML module: every YAML document of settings is read here, into a tree
// that keeps how each scalar was written, and from the tree into a JSON value
// typed as the YAML 1.2 core schema reads it; the tree is written back as
// block-style YAML (the Juju bundle).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace zrk::yaml {

// How a scalar was written, which decides the JSON value it gives.
enum class Typing : std::uint8_t {
  Plain,  // untagged and plain: typed by the forms of the core schema
  Text,   // quoted, block, !!str, the non-specific "!" or a tag of no core type: a text
  Int,    // !!int: an integer form (decimal, 0o octal, 0x hexadecimal), else an error
  Float,  // !!float: a decimal or floating-point form, else an error
  Bool,   // !!bool: true or false (also True, TRUE, False, FALSE), else an error
  Null,   // !!null: null, Null, NULL, ~ or nothing, else an error
  Seq,    // !!seq: a sequence, else an error
  Map,    // !!map: a mapping, else an error
};

// One YAML node as read: aliases are expanded, comments dropped, and a
// scalar remembers how it was written (so that "1777" stays a text when
// written again).
struct Node {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string text;                                   // Scalar; a Null as written ("~", "null", or empty)
  Typing typing = Typing::Plain;                      // Scalar; a Sequence's or Mapping's core tag (Plain: none)
  int line = 0;                                       // where the node starts (from 1); 0 when made in code
  std::vector<Node> items;                            // Sequence
  std::vector<std::pair<std::string, Node>> members;  // Mapping, in file order; keys are texts
  std::vector<int> keyLines;                          // Mapping: the line of each member's key (0 when made in code)

  // Out of line, after the class: inline members here would meet Node while
  // it is incomplete, inside the pairs of `members`.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  static Node Scalar(std::string text, Typing typing);
  static Node Mapping();
  // The member of a mapping, or null.
  Node* Find(std::string_view key);
  // The member, made (as null) when missing.
  Node& Set(std::string_view key);
};

inline Node::Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node::~Node() = default;

inline Node Node::Scalar(std::string text, Typing typing) {
  Node n;
  n.kind = Kind::Scalar;
  n.text = std::move(text);
  n.typing = typing;
  return n;
}
inline Node Node::Mapping() {
  Node n;
  n.kind = Kind::Mapping;
  return n;
}

// The payload of Parse's errors: the report with its line, without the
// "yaml: " of the error's text.
struct SyntaxError {
  std::string detail;
};

// The first document of the text (the others are read and checked, then
// dropped); a text without a document gives none. Refused, naming the line
// and never a value, the earliest in the text: text that is not UTF-8 (a
// UTF-16 or UTF-32 one named so), a control character but tab, line feed
// and carriage return, a character YAML allows only in quoted scalars (DEL,
// C1 but NEL, a byte-order mark past the start) outside them, a syntax
// error, an alias inside the node it refers to, aliases that expand to far
// more than the text holds, nesting deeper than 256 levels, a key given
// twice in one mapping (named), a sequence or mapping as a key, a text the
// YAML library would hold far more than its size to read (naming the
// size: a long flow collection where a key may stand), anchors that take
// more than the text's size and 2 MiB to keep, a tree that would take more
// than twice the text's size and 4 MiB (a node takes over a hundred
// bytes: a long list of short items). Values are
// read from the text's own bytes. A key is its scalar's text as written
// ("null: 1" has the key "null").
Expected<std::optional<Node>> Parse(std::string_view text);

// Block-style YAML of the tree, ending in a line break.
std::string Emit(const Node& root);

// The value of a tree under the YAML 1.2 core schema: a scalar is typed by
// its Typing; mapping keys are texts. An integer that fits in 64 bits,
// signed or unsigned (up to 2^64-1), stays an integer. A number JSON cannot
// hold (.inf, .nan, a hexadecimal or octal integer beyond 64 bits, a value
// beyond the range of a double) stays the text written; a decimal integer
// beyond 64 bits becomes a floating-point value. A tagged scalar whose text is not a form of its tag
// is an error that names the tag and the line, not the value.
Expected<json::Value> ToJSON(const Node& n);

// The first document as compact JSON text, as ToJSON's value of Parse's tree
// would be written but with members in document order (json::Ordered puts
// them in the order of the tree's), read and refused by the same rules but
// the tree's budget, without a tree: a long document costs little more than
// its text. None for
// a text without a document.
struct JSONText {
  json::Kind kind = json::Kind::Null;  // of the document's value
  std::string text;
};
Expected<std::optional<JSONText>> DecodeJSONText(std::string_view text);

// Parse, then ToJSON; none for a text without a document.
Expected<std::optional<json::Value>> DecodeJSON(std::string_view text);

}  // namespace zrk::yaml
