// The tree of a text (Parse) and its JSON value (ToJSON).

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/yaml/reader.hpp"

namespace zrk::yaml {

namespace {

using namespace internal;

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

// The value may be a secret: the error names where it stands, not what it is.
std::unexpected<Error> TagMisfit(const Node& n) {
  return Failf("yaml: line {}: the value does not fit its tag {}", n.line, TagName(n.typing));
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
