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
// YAML 1.1's merge key is read as any other key, as the core schema has no
// merge: "<<: *defaults" is a member named "<<" holding the anchored
// mapping, not its members merged into the mapping around it. Many tools
// apply the merge: a file written for them means something else here,
// without a word.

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
// dropped); a text without a document gives none. Values are read from the
// text's own bytes. A key is its scalar's text as written ("null: 1" has
// the key "null").
//
// Passes over the text: one over its bytes (the checks before the YAML
// library, whether it is one JSON value, the flow collections still open);
// for a text over 4 KiB one of the library's events alone, which stops
// where the text costs the library too much or nests too deep; the reading
// proper. Where the flow collections open nest too deep, the library reads
// no further than that (once more to be sure). A JSON text is read from
// a copy with line breaks, a text with byte-order marks inside from a copy
// without them. DecodeJSONText reads once more to name the line of a key
// given twice in a text refused for it.
//
// Refused, the earliest in the text, as "yaml: line N: " and what (a
// SyntaxError), never a value; S is the text's size, B the limit:
//   what                                 limit           message, after "line N: "
//   not UTF-8                                            the text is not valid UTF-8 | the text is UTF-16
//                                                          (big-endian): only UTF-8 is read
//   a control character but tab, LF, CR                  the control character U+0001: YAML allows it only as an
//                                                          escape
//   outside quoted scalars: DEL, C1 but                  the character U+007F outside quotes: YAML allows it only
//     NEL, U+FFFE, U+FFFF, a byte-order                    in a quoted scalar
//     mark where no document starts
//   what the YAML library fails on                       the escape \U… is beyond U+10FFFF: it names no character |
//     (library.hpp)                                        the YAML version has too many digits | a tab between ':'
//                                                          and a block indicator, in a text with a complex key: …
//   a syntax error                                       (line N, column C: ) the library's words, no value's
//   a version other than 1.x                             YAML 2.0 is not read: only YAML 1.x
//   directives with no "---" after them                  a document after directives starts with its marker "---"
//   an alias to no anchor, in its node                   an alias to no anchor | … inside the node it refers to
//   aliases expanded                     10,000 + S      aliases expand to far more nodes than the text holds
//                                          nodes
//                                        1 MiB + S       aliases expand to far more bytes than the text holds
//                                          bytes written
//   nesting                              256 levels      nested deeper than 256 levels
//   a key given twice in one mapping                     the key "k" appears twice in one mapping
//   a sequence or mapping as a key                       a sequence as a key: keys must be scalars
//   what the YAML library holds while    S + 2 MiB       reading on from here takes the YAML library more than B
//     it reads on for one event                            bytes, for a text of S bytes: …
//     (texts over 4 KiB)
//   anchors kept (each about 200 bytes)  S + 2 MiB       the anchors up to here take more than B bytes to keep, …
//   the JSON written (escapes, numbers   2 S + 2 MiB     the JSON of the text would take more than B bytes here, …
//     written anew)
//   the tree (Parse alone: a node        2 S + 4 MiB     the tree of the text would take more than B bytes here, …
//     takes over a hundred bytes)
// ToJSON and DecodeJSONText refuse a value that does not fit its tag (not a
// SyntaxError): "yaml: line N: the value does not fit its tag !!int".
Expected<std::optional<Node>> Parse(std::string_view text);

// Block-style YAML of the tree, ending in a line break.
std::string Emit(const Node& root);

// The value of a tree under the YAML 1.2 core schema: a scalar is typed by
// its Typing; mapping keys are texts. An integer that fits in 64 bits,
// signed or unsigned (up to 2^64-1), stays an integer. A number JSON cannot
// hold (.inf, .nan, a hexadecimal or octal integer beyond 64 bits, a value
// beyond the range of a double) stays the text written; a decimal integer
// beyond 64 bits becomes a floating-point value. A tagged scalar whose text
// is not a form of its tag, and a sequence or mapping of a core tag it does
// not fit (!!map [1], !!str {}), is an error that names the tag and the
// line, not the value.
Expected<json::Value> ToJSON(const Node& n);

// The first document as compact JSON text, as ToJSON's value of Parse's tree
// would be written but with members in document order (json::Ordered puts
// them in the order of the tree's), read and refused by the same rules but
// the tree's budget, without a tree: a long document costs little more than
// its text. None for a text without a document.
struct JSONText {
  json::Kind kind = json::Kind::Null;  // of the document's value
  std::string text;
};
Expected<std::optional<JSONText>> DecodeJSONText(std::string_view text);

// Parse, then ToJSON; none for a text without a document.
Expected<std::optional<json::Value>> DecodeJSON(std::string_view text);

}  // namespace zrk::yaml
