#include "core/yaml/yaml.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <libfyaml.h>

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

// An integer form of the core schema: its value; the text when JSON cannot
// hold it as a number; none for a text of no integer form.
std::optional<json::Value> IntWord(const std::string& s) {
  auto integer = [&](std::string_view digits, int base) -> json::Value {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec == std::errc() && p == digits.data() + digits.size()) return json::Value(v);
    return json::Value(s);  // beyond 64 bits
  };
  if (DecimalForm(s)) {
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
// document counts as an expansion bomb.
constexpr std::size_t kAliasNodes = 10000;

std::unexpected<Error> SyntaxFail(std::string detail) {
  std::string text = "yaml: " + detail;
  return Fail(Error::Typed(std::move(text), SyntaxError{std::move(detail)}));
}

// The line (from 1) of the first byte sequence that is not UTF-8, if any.
std::optional<int> InvalidUTF8Line(std::string_view s) {
  int line = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      line += c == '\n';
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
      return line;
    }
    if (static_cast<std::size_t>(end - p) <= n || p[1] < lo || p[1] > hi) return line;
    for (std::size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return line;
    p += n + 1;
  }
  return std::nullopt;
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
  return Typing::Text;  // !!str, and the core tags of no scalar type of the schema (!!binary, …)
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

// Reads the event stream into trees, one document at a time: aliases are
// expanded here, within a budget, and every mapping's keys are checked.
class Reader {
 public:
  explicit Reader(std::string_view text) : budget_(kAliasNodes + text.size()) {
    fy_diag_cfg dc;
    fy_diag_cfg_default(&dc);
    dc.fp = nullptr;
    dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};  // errors are collected, never printed
    diag_ = fy_diag_create(&dc);
    if (diag_) fy_diag_set_collect_errors(diag_, true);
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
    cfg.diag = diag_;
    parser_ = diag_ ? fy_parser_create(&cfg) : nullptr;
    if (parser_ && fy_parser_set_string(parser_, text.data(), text.size()) != 0) {
      fy_parser_destroy(parser_);
      parser_ = nullptr;
    }
  }
  ~Reader() {
    if (parser_) fy_parser_destroy(parser_);
    if (diag_) fy_diag_destroy(diag_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Expected<std::optional<Node>> Run() {
    if (!parser_) return SyntaxFail("the YAML parser could not be set up");
    std::optional<Node> first;
    bool inFirst = false, seenDocument = false;
    while (fy_event* e = fy_parser_parse(parser_)) {
      Status s = Handle(e);
      const fy_event_type type = e->type;
      fy_parser_event_free(parser_, e);
      if (!s) return Fail(s.error());
      if (type == FYET_DOCUMENT_START) {
        inFirst = !seenDocument;
        seenDocument = true;
        anchors_.clear();
        expanded_ = 0;
      } else if (type == FYET_DOCUMENT_END) {
        if (inFirst) first = std::move(root_);
        root_.reset();
        inFirst = false;
      }
    }
    if (fy_parser_get_stream_error(parser_)) return ParserError();
    // A document of a lone untagged null is no document, as an empty text.
    if (first && first->kind == Node::Kind::Null && first->typing == Typing::Plain) return std::optional<Node>{};
    return first;
  }

 private:
  struct Anchor {
    std::shared_ptr<const Node> node;  // null while the node is still open
    std::size_t count = 0;             // nodes in it, aliases expanded
  };
  struct Frame {
    Node node;
    std::string anchor;
    std::size_t count = 1;
    std::optional<std::string> key;  // a mapping's key awaiting its value
    int keyLine = 0;
    std::unordered_set<std::string> keys;  // a mapping's keys so far
  };

  // The line (from 1) where the event starts; an empty scalar has no mark
  // of its own, so its tag's, or the line of the event before.
  int LineOf(fy_event* e) {
    const fy_mark* m = fy_event_start_mark(e);
    if (!m && e->type == FYET_SCALAR) m = StartOf(e->scalar.tag) ? StartOf(e->scalar.tag) : StartOf(e->scalar.anchor);
    if (m) line_ = m->line + 1;
    return line_;
  }

  std::unexpected<Error> ParserError() {
    void* it = nullptr;
    if (fy_diag_error* err = diag_ ? fy_diag_errors_iterate(diag_, &it) : nullptr)
      return SyntaxFail(fmt::format("line {}, column {}: {}", err->line, err->column, Scrubbed(err->msg)));
    return SyntaxFail("the text is not valid YAML");
  }

  Status Handle(fy_event* e) {
    switch (e->type) {
      case FYET_SCALAR: {
        const std::string_view tag = TokenText(e->scalar.tag);
        const bool plain = fy_token_scalar_style(e->scalar.value) == FYSS_PLAIN;
        Node n = Node::Scalar(std::string(TokenText(e->scalar.value)), TypingOf(plain, tag));
        n.line = LineOf(e);
        if (n.typing == Typing::Plain && IsNullWord(n.text)) n.kind = Node::Kind::Null;
        const std::string_view anchor = TokenText(e->scalar.anchor);
        if (!anchor.empty()) anchors_[std::string(anchor)] = Anchor{std::make_shared<const Node>(n), 1};
        return Deliver(std::move(n), 1);
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        if (stack_.size() >= kMaxDepth)
          return SyntaxFail(fmt::format("line {}: nested deeper than {} levels", LineOf(e), kMaxDepth));
        Frame f;
        f.node.kind = e->type == FYET_MAPPING_START ? Node::Kind::Mapping : Node::Kind::Sequence;
        f.node.line = LineOf(e);
        f.anchor = TokenText(e->type == FYET_MAPPING_START ? e->mapping_start.anchor : e->sequence_start.anchor);
        if (!f.anchor.empty()) anchors_[f.anchor] = Anchor{};
        stack_.push_back(std::move(f));
        return {};
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.anchor.empty()) anchors_[f.anchor] = Anchor{std::make_shared<const Node>(f.node), f.count};
        return Deliver(std::move(f.node), f.count);
      }
      case FYET_ALIAS: {
        const int line = LineOf(e);
        auto it = anchors_.find(std::string(TokenText(e->alias.anchor)));
        if (it == anchors_.end()) return SyntaxFail(fmt::format("line {}: an alias to no anchor", line));
        if (!it->second.node) return SyntaxFail(fmt::format("line {}: an alias inside the node it refers to", line));
        expanded_ += it->second.count;
        if (expanded_ > budget_)
          return SyntaxFail(fmt::format("line {}: aliases expand to far more nodes than the text holds", line));
        Node copy = *it->second.node;
        return Deliver(std::move(copy), it->second.count);
      }
      default:
        return {};
    }
  }

  // A finished node goes to its parent: an item, a key, or a key's value.
  Status Deliver(Node n, std::size_t count) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return {};
    }
    Frame& top = stack_.back();
    top.count += count;
    if (top.node.kind == Node::Kind::Sequence) {
      top.node.items.push_back(std::move(n));
      return {};
    }
    if (top.key) {
      top.node.members.emplace_back(std::move(*top.key), std::move(n));
      top.node.keyLines.push_back(top.keyLine);
      top.key.reset();
      return {};
    }
    if (n.kind == Node::Kind::Sequence || n.kind == Node::Kind::Mapping)
      return SyntaxFail(fmt::format("line {}: a {} as a key: keys must be scalars", n.line,
                                    n.kind == Node::Kind::Sequence ? "sequence" : "mapping"));
    if (!top.keys.insert(n.text).second)
      return SyntaxFail(fmt::format("line {}: the key {} appears twice in one mapping", n.line, gostr::Quote(n.text)));
    top.key = std::move(n.text);
    top.keyLine = n.line;
    return {};
  }

  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  std::vector<Frame> stack_;
  std::optional<Node> root_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t expanded_ = 0;
  const std::size_t budget_;
  int line_ = 1;
};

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
  if (auto bad = InvalidUTF8Line(text)) return SyntaxFail(fmt::format("line {}: the text is not valid UTF-8", *bad));
  Reader reader(text);
  return reader.Run();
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
