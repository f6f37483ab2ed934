#pragma once
// The one reader of the YAML library's events, for a builder.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/yaml/budgets.hpp"
#include "core/yaml/library.hpp"
#include "core/yaml/scalars.hpp"
#include "core/yaml/schema.hpp"
#include "core/yaml/text.hpp"
#include "core/yaml/yaml.hpp"

namespace zrk::yaml::internal {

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
        breakLines_(breakLines),
        fed_(breakLines || marks_.empty() ? std::string() : WithoutMarks(text, marks_)),
        source_(breakLines || marks_.empty() ? text : std::string_view(fed_)),
        nodeBudget_(kAliasNodes + text.size()),
        byteBudget_(kAliasBytes + text.size()),
        anchorBudget_(kAnchorsBytes + text.size()),
        writtenBudget_(kWrittenTimes * text.size() + kWrittenBytes) {
    if (auto deep = DeepPrefix(source_, breakLines)) source_ = source_.substr(0, *deep);
    breaker_.emplace(source_, breakLines);
    overrun_ = FindOverrun(source_, breakLines);
    if (breakLines) fed_ = breaker_->Copy();
    parser_.Read(breakLines ? std::string_view(fed_) : source_);
  }

  Status Run() {
    if (!parser_.ready()) return SyntaxFail("the YAML parser could not be set up");
    for (std::size_t events = 0;; ++events) {
      if (overrun_ && events == overrun_->events) return OverrunFail();
      const std::optional<Event> e = parser_.Next();
      if (!e) break;
      if (Status s = Handle(*e); !s) return s;
    }
    if (parser_.failed()) return ParserError();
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
  int LineOf(const Event& e) {
    if (e.place) line_ = lines_.At(Offset(*e.place));
    return line_;
  }

  // The library's report, or what stands before it in the text: a character
  // allowed only in quotes.
  std::unexpected<Error> ParserError() {
    const bool quotedOnly = nextQuotedOnly_ < quotedOnly_.size();
    if (const std::optional<Diagnosis> err = parser_.FirstError()) {
      auto [line, column] =
          breakLines_ ? breaker_->Given(err->line, err->column) : std::pair<int, int>(err->line, err->column);
      // Placed by its token where it has one, as every other line is.
      if (err->token && *err->token <= FedSize()) {
        const std::size_t offset = Offset(*err->token);
        if (const int counted = lines_.At(offset); counted != line) {
          line = counted;
          column = ColumnAt(offset);
        }
      }
      if (quotedOnly && LineAt(text_, quotedOnly_[nextQuotedOnly_]) <= line)
        return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
      return SyntaxFail(fmt::format("line {}, column {}: {}", line, column, err->message));
    }
    if (quotedOnly) return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    // The library reports a version it does not read with no place. A
    // directive stands only before a document: at the text's start or after
    // "...", behind nothing but directives, comments and blank lines; a
    // "%YAML" elsewhere is text (a plain scalar's next line).
    bool prologue = true;
    for (std::size_t at = 0; at < text_.size();) {
      std::size_t end = at;
      while (end < text_.size() && !LineEndsAt(text_, end)) ++end;
      std::size_t from = text_.substr(at, end - at).starts_with(kByteOrderMark) ? at + kByteOrderMark.size() : at;
      const std::string_view line = text_.substr(from, end - from);
      const std::size_t first = line.find_first_not_of(" \t\r");
      if (prologue) {
        if (auto v = DirectiveVersion(text_, from); v && !v->starts_with("1."))
          return SyntaxFail(fmt::format("line {}: YAML {} is not read: only YAML 1.x", LineAt(text_, at), *v));
        prologue = line.starts_with('%') || first == std::string_view::npos || line[first] == '#';
      } else {
        prologue = line.starts_with("...") && BlankOrEnd(text_, from + 3);
      }
      at = end + 1;
    }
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

  // A place the library marks, in the text given: where something starts,
  // or (end) where it ends, before a document's mark that stands there.
  std::size_t Offset(std::size_t fed, bool end = false) const {
    return breakLines_ ? breaker_->GivenOffset(fed) : Given(fed, end);
  }
  std::size_t FedSize() const { return breakLines_ ? fed_.size() : source_.size(); }
  // A place in a text without its documents' byte-order marks (marks_), in
  // the text given. The i-th mark stood at marks_[i] - 3i in the text fed,
  // which grows with i: found by halving, however many marks the text has.
  std::size_t Given(std::size_t fed, bool end = false) const {
    std::size_t lo = 0, hi = marks_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::size_t at = marks_[mid] - mid * kByteOrderMark.size();
      if (at < fed || (at == fed && !end))
        lo = mid + 1;
      else
        hi = mid;
    }
    return fed + lo * kByteOrderMark.size();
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
  Expected<std::string_view> ValueOf(const Event& e, int line) {
    if (!e.value) {
      if (e.valueText) return SyntaxFail(fmt::format("line {}: a scalar the YAML library places nowhere", line));
      return std::string_view();
    }
    const std::size_t a = Offset(e.value->first), b = Offset(e.value->second, true);
    if (a > b || b > text_.size())
      return SyntaxFail(fmt::format("line {}: a scalar the YAML library places outside the text", line));
    const std::string_view raw = text_.substr(a, b - a);
    const ScalarStyle style = e.style;
    // A long value is not held after its scalar.
    if (value_.capacity() > (std::size_t{64} << 10)) std::string().swap(value_);
    const bool quoted = style == ScalarStyle::SingleQuoted || style == ScalarStyle::DoubleQuoted;
    for (; nextQuotedOnly_ < quotedOnly_.size() && quotedOnly_[nextQuotedOnly_] < b; ++nextQuotedOnly_)
      if (!quoted || quotedOnly_[nextQuotedOnly_] < a) return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    // A mark taken as a document's start stands inside no scalar the
    // library reads; were one to, it would be a character of the value, and
    // one YAML allows only in quotes.
    if (!quoted)
      if (auto m = std::lower_bound(marks_.begin(), marks_.end(), a); m != marks_.end() && *m < b)
        return QuotedOnlyFail(*m);
    bool ok = true;
    switch (style) {
      case ScalarStyle::Plain:
      case ScalarStyle::Any:
        if (raw.find_first_of("\r\n") == std::string_view::npos) return raw;
        ok = ReadFlow(raw, Flow::Plain, value_);
        break;
      case ScalarStyle::SingleQuoted:
        if (raw.find_first_of("\r\n'") == std::string_view::npos) return raw;
        ok = ReadFlow(raw, Flow::Single, value_);
        break;
      case ScalarStyle::DoubleQuoted:
        if (raw.find_first_of("\r\n\\") == std::string_view::npos) return raw;
        ok = ReadFlow(raw, Flow::Double, value_);
        break;
      case ScalarStyle::Literal:
      case ScalarStyle::Folded: {
        auto header = BlockHeader(a, Offset(e.propertiesEnd));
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
        ok = ReadBlock(raw, style == ScalarStyle::Folded, header->chomp, indent, value_);
        break;
      }
      case ScalarStyle::Other:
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

  Status Handle(const Event& e) {
    // A character allowed only in quotes that stands before the event, in
    // no scalar (a comment's, say), is refused before what the event brings.
    if (e.place && nextQuotedOnly_ < quotedOnly_.size() && quotedOnly_[nextQuotedOnly_] < Offset(*e.place))
      return QuotedOnlyFail(quotedOnly_[nextQuotedOnly_]);
    if (unmarked_ && e.type != EventType::DocumentStart)
      return SyntaxFail(fmt::format("line {}: a document after directives starts with its marker \"---\"", LineOf(e)));
    switch (e.type) {
      case EventType::DocumentStart: {
        // Directives stand before a document's start marker, never alone:
        // refused where the document's first node stands.
        unmarked_ = e.directivesUnmarked;
        anchors_.clear();
        expandedNodes_ = expandedBytes_ = anchorBytes_ = 0;
        builder_.DocumentStart();
        return {};
      }
      case EventType::DocumentEnd:
        return builder_.DocumentEnd();
      case EventType::Scalar: {
        const Typing typing = TypingOf(e.style == ScalarStyle::Plain, e.tag);
        const int line = LineOf(e);
        auto value = ValueOf(e, line);
        if (!value) return Fail(value.error());
        const std::string_view text = *value;
        const std::string_view anchor = e.anchor;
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
      case EventType::SequenceStart:
      case EventType::MappingStart: {
        const int line = LineOf(e);
        if (stack_.size() >= kMaxDepth)
          return SyntaxFail(fmt::format("line {}: nested deeper than {} levels", line, kMaxDepth));
        const Node::Kind kind = e.type == EventType::MappingStart ? Node::Kind::Mapping : Node::Kind::Sequence;
        // Refused where it starts, before anything in it is read: a fault
        // inside it stands later in the text.
        if (AtKey()) return NotScalarKey(kind, line);
        std::string anchor(e.anchor);
        const std::size_t id = ++anchorIds_;
        if (!anchor.empty())
          if (auto s = Keep(anchor, Anchor{false, Node::Kind::Null, {}, Typing::Plain, line, 0, 0, id}, line); !s)
            return s;
        const Typing typing = CollectionTypingOf(e.tag);
        if (auto s = Write(3, line); !s) return s;  // its brackets and what follows it
        if (auto s = builder_.Begin(kind, typing, line); !s) return s;
        stack_.push_back(Frame{kind, line, e.column, std::move(anchor), id});
        return {};
      }
      case EventType::SequenceEnd:
      case EventType::MappingEnd: {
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
      case EventType::Alias: {
        const int line = LineOf(e);
        const std::string name(e.anchor);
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
      case EventType::Other:
        return {};
    }
    return {};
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
    auto v = ScalarValue(text, typing);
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
  const std::vector<std::size_t>& marks_;  // the byte-order marks past the text's start that start documents
  std::size_t nextQuotedOnly_ = 0;         // the first of them not yet found in a quoted scalar
  std::string value_;                      // the last scalar's, where it is not the input's bytes as they stand
  const bool breakLines_;
  std::string fed_;  // the text as the parser reads it, when it is not the text given
  // The text given, or without its documents' byte-order marks, up to where
  // it nests too deep (DeepPrefix); the parser reads it, or fed_.
  std::string_view source_;
  std::optional<LineBreaker> breaker_;
  Parser parser_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t expandedNodes_ = 0, expandedBytes_ = 0, anchorBytes_ = 0;
  std::size_t anchorIds_ = 0;
  std::size_t written_ = 0;  // WrittenSize of the documents so far
  std::string scratch_;
  bool unmarked_ = false;  // the document has directives but no start marker
  const std::size_t nodeBudget_, byteBudget_, anchorBudget_, writtenBudget_;
  std::optional<Overrun> overrun_;
  std::optional<int> faultLine_;
  int line_ = 1;
  LineCounter lines_{text_};
};

}  // namespace zrk::yaml::internal
