#pragma once
// YAML documents of the commands: settings files read into JSON values, and
// the Juju bundle and secret file read and written as YAML trees.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd::yaml {

// One YAML node as read: aliases are expanded, comments dropped, and a
// scalar remembers whether it was written plain (so that "1777" stays a
// text when written again).
struct Node {
  enum class Kind { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string text;                                   // Scalar
  bool plain = true;                                  // Scalar: written without quotes or block style
  std::vector<Node> items;                            // Sequence
  std::vector<std::pair<std::string, Node>> members;  // Mapping, in file order

  static Node Scalar(std::string text, bool plain) {
    Node n;
    n.kind = Kind::Scalar;
    n.text = std::move(text);
    n.plain = plain;
    return n;
  }
  static Node Mapping() {
    Node n;
    n.kind = Kind::Mapping;
    return n;
  }
  // The member of a mapping, or null.
  Node* Find(std::string_view key);
  // The member, made (as null) when missing.
  Node& Set(std::string_view key);
};

// The first document of the text; a text without a document gives none.
Expected<std::optional<Node>> Parse(std::string_view text);

// Block-style YAML of the tree, ending in a line break.
std::string Emit(const Node& root);

// The value of a tree under the core schema: plain null/true/false/numbers
// become JSON values, every other scalar a text; mapping keys are texts.
json::Value ToJSON(const Node& n);

// Parse, then ToJSON; none for a text without a document.
Expected<std::optional<json::Value>> DecodeJSON(std::string_view text);

}  // namespace zrk::cmd::yaml
