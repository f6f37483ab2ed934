// The JSON text of a text, written without a tree (DecodeJSONText).

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/yaml/reader.hpp"

namespace zrk::yaml {

namespace {

using namespace internal;

// Writes every document as compact JSON text, members in document order,
// and keeps the first. Per member of an open mapping it keeps only where
// the member starts, so a long mapping costs little more than its text; a
// key given twice is found when its mapping ends, by sorting those.
class TextBuilder {
 public:
  std::string first;  // the first document
  json::Kind firstKind = json::Kind::Null;
  bool firstIsDocument = false;  // there is one, and it is not a lone untagged null
  std::optional<Error> misfit;   // the first scalar of it that does not fit its tag
  struct Repeat {
    int document;         // from 0
    std::size_t mapping;  // in the document, in the order they start, from 0
    std::size_t member;   // of the mapping, from 0: the key's second mention
    std::string key;
  };
  std::optional<Repeat> repeat;  // set when End fails on a key given twice

  // `length`: of the text read; room for the first document is made at once,
  // as a text grown by doubling would be held about twice while copied. The
  // JSON of a JSON text is no longer than it (but for numbers written anew),
  // and the parser reads a copy of it besides.
  // Past that room it grows at once to what the reader lets it write
  // (kWrittenTimes): grown by doubling, it would be held far past that.
  TextBuilder(std::size_t length, bool json)
      : room_(json ? length + 64 : length + length / 2 + 64), most_(kWrittenTimes * length + kWrittenBytes + 64) {}

  void DocumentStart() {
    out_.clear();
    if (documents_ == 0) out_.reserve(room_);
    stack_.clear();
    members_.clear();
    anchors_.clear();
    mappings_ = 0;
    rootSeen_ = false;
  }
  Status DocumentEnd() {
    if (documents_++ == 0) {
      first = std::move(out_);
      firstKind = rootKind_;
      firstIsDocument = rootSeen_ && !rootPlainNull_;
    }
    out_ = std::string();
    anchors_.clear();
    return {};
  }
  Status Key(std::string_view text, int) {
    Room(JSONSize(text) + 4);
    Frame& f = stack_.back();
    if (f.count++ > 0) out_.push_back(',');
    if (out_.size() > std::numeric_limits<std::uint32_t>::max()) return SyntaxFail("the document is too long");
    members_.push_back(static_cast<std::uint32_t>(out_.size()));
    json::AppendQuoted(out_, text);
    out_.push_back(':');
    return {};
  }
  Status Scalar(std::string_view text, Typing typing, int line) {
    Room(JSONSize(text) + 40);  // a number written anew takes at most about thirty
    const bool root = stack_.empty();
    BeforeValue();
    const json::Kind kind = WriteScalar(text, typing, line);
    if (root) Root(kind, typing == Typing::Plain && IsNullWord(text));
    return {};
  }
  Status Begin(Node::Kind kind, Typing typing, int line) {
    if (!FitsTag(kind, typing)) Misfit(line, typing);
    if (stack_.empty()) Root(kind == Node::Kind::Mapping ? json::Kind::Object : json::Kind::Array, false);
    Room(2);
    BeforeValue();
    const bool mapping = kind == Node::Kind::Mapping;
    stack_.push_back(Frame{mapping, out_.size(), members_.size(), 0, mapping ? mappings_++ : 0});
    out_.push_back(mapping ? '{' : '[');
    return {};
  }
  Status End(const std::string& anchor) {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.mapping) {
      if (auto s = Check(f); !s) return s;
    }
    out_.push_back(f.mapping ? '}' : ']');
    // Where it stands in the text, which only grows: copied when an alias
    // asks for it, not before.
    if (!anchor.empty()) anchors_[anchor] = {f.open, out_.size() - f.open};
    return {};
  }
  Status Alias(const std::string& anchor, int) {
    const auto [at, length] = anchors_.at(anchor);
    Room(length + 1);
    BeforeValue();
    out_.append(out_.data() + at, length);
    return {};
  }

 private:
  struct Frame {
    bool mapping;
    std::size_t open;     // where its bracket is
    std::size_t base;     // its first entry in members_
    std::size_t count;    // members or items so far
    std::size_t ordinal;  // a mapping's, in the document
  };

  // The value may be a secret: the error names where it stands, not what it is.
  void Misfit(int line, Typing typing) {
    if (documents_ == 0 && !misfit)
      misfit = Error::Format("yaml: line {}: the value does not fit its tag {}", line, TagName(typing));
  }

  void Root(json::Kind kind, bool plainNull) {
    rootSeen_ = true;
    rootKind_ = kind;
    rootPlainNull_ = plainNull;
  }
  // Room for n more bytes.
  void Room(std::size_t n) {
    if (out_.size() + n <= out_.capacity()) return;
    // Not reserve: it would at least double the room.
    std::string grown;
    grown.reserve(std::max(out_.size() + n, most_));
    grown.append(out_);
    out_.swap(grown);
  }

  void BeforeValue() {
    if (stack_.empty() || stack_.back().mapping) return;
    if (stack_.back().count++ > 0) out_.push_back(',');
  }

  json::Kind WriteScalar(std::string_view text, Typing typing, int line) {
    if (typing == Typing::Text || (typing == Typing::Plain && !MayNotBeText(text))) {
      json::AppendQuoted(out_, text);
      return json::Kind::String;
    }
    auto v = ScalarValue(text, typing);
    if (!v) {
      Misfit(line, typing);
      out_.append("null");
      return json::Kind::Null;
    }
    json::Writer w(out_);
    w.Any(*v);
    return v->is_null()      ? json::Kind::Null
           : v->is_boolean() ? json::Kind::Bool
           : v->is_string()  ? json::Kind::String
                             : json::Kind::Number;
  }

  // A key given twice in the mapping: the earliest second mention of one,
  // or of one in the mappings around it, as a reading that stops at the
  // first finds.
  Status Check(const Frame& f) {
    if (Note(f, members_.size())) {
      // Its members are no members of the mappings around it.
      members_.resize(f.base);
      OpenRepeat();
      return SyntaxFail("a key appears twice in one mapping");
    }
    members_.resize(f.base);
    return {};
  }

  // Notes the earliest second mention of a key among the mapping's members
  // (f.base to `to`), when it comes before the one noted; whether there is one.
  bool Note(const Frame& f, std::size_t to) {
    const auto from = members_.begin() + static_cast<std::ptrdiff_t>(f.base),
               end = members_.begin() + static_cast<std::ptrdiff_t>(to);
    if (to - f.base < 2) return false;
    auto cmp = [&](std::uint32_t a, std::uint32_t b) { return json::CompareStringTokens(out_, a, b); };
    bool ordered = true;
    for (auto it = from; ordered && it + 1 < end; ++it) ordered = cmp(it[0], it[1]) < 0;
    if (ordered) return false;
    std::sort(from, end, [&](std::uint32_t a, std::uint32_t b) {
      const int c = cmp(a, b);
      return c < 0 || (c == 0 && a < b);
    });
    std::optional<std::uint32_t> again;
    for (auto it = from; it + 1 < end; ++it)
      if (cmp(it[0], it[1]) == 0 && (!again || it[1] < *again)) again = it[1];
    if (!again) return false;
    if (!repeat || *again < repeatAt_) {
      const auto rank = static_cast<std::size_t>(std::count_if(from, end, [&](std::uint32_t m) { return m < *again; }));
      repeat = Repeat{documents_, f.ordinal, rank, json::DecodeStringToken(out_, *again)};
      repeatAt_ = *again;
    }
    return true;
  }

 public:
  // After a failure: whether a key was given twice in a mapping still open.
  bool OpenRepeat() {
    for (std::size_t k = 0; k < stack_.size(); ++k)
      if (stack_[k].mapping) Note(stack_[k], k + 1 < stack_.size() ? stack_[k + 1].base : members_.size());
    return repeat.has_value();
  }

 private:
  std::string out_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> members_;  // where each member of the open mappings starts
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>>
      anchors_;  // each anchored collection's text in out_
  const std::size_t room_, most_;
  std::uint32_t repeatAt_ = 0;  // where the repeat noted stands in out_
  std::size_t mappings_ = 0;
  int documents_ = 0;
  bool rootSeen_ = false, rootPlainNull_ = false;
  json::Kind rootKind_ = json::Kind::Null;
};

// The line of one key, found again by a second reading: the key TextBuilder
// found given twice.
class KeyLineFinder {
 public:
  explicit KeyLineFinder(const TextBuilder::Repeat& r) : want_(r) {}
  std::optional<int> line;

  void DocumentStart() {
    mappings_ = 0;
    stack_.clear();
  }
  Status DocumentEnd() {
    ++documents_;
    return {};
  }
  Status Key(std::string_view, int l) {
    if (stack_.empty() || !stack_.back() || keys_++ != want_.member) return {};
    line = l;
    return SyntaxFail("found");  // no need to read on
  }
  Status Scalar(std::string_view, Typing, int) { return {}; }
  Status Begin(Node::Kind kind, Typing, int) {
    const bool mapping = kind == Node::Kind::Mapping;
    stack_.push_back(mapping && documents_ == want_.document && mappings_++ == want_.mapping);
    return {};
  }
  Status End(const std::string&) {
    stack_.pop_back();
    return {};
  }
  Status Alias(const std::string&, int) { return {}; }

 private:
  const TextBuilder::Repeat& want_;
  int documents_ = 0;
  std::size_t mappings_ = 0, keys_ = 0;
  std::vector<bool> stack_;  // whether each open node is the mapping sought
};

// The line a syntax error names.
std::optional<int> LineOf(const Error& e) {
  const auto* syntax = e.Find<SyntaxError>();
  if (!syntax || !syntax->detail.starts_with("line ")) return std::nullopt;
  int line = 0;
  const char* from = syntax->detail.data() + 5;
  if (auto [p, ec] = std::from_chars(from, syntax->detail.data() + syntax->detail.size(), line); ec != std::errc())
    return std::nullopt;
  return line;
}

}  // namespace

Expected<std::optional<JSONText>> DecodeJSONText(std::string_view text) {
  auto checked = CheckText(text);
  if (!checked) return Fail(checked.error());
  const bool isJSON = json::Validate(text).has_value();
  TextBuilder b(text.size(), isJSON);
  Reader<TextBuilder> reader(text, *checked, b, isJSON);
  if (auto s = reader.Run(); !s) {
    // A key given twice is found when its mapping ends: where the text
    // fails before that, the earlier of the two is the one reported.
    const bool repeated = b.repeat.has_value();
    if (!repeated && !b.OpenRepeat()) return Fail(s.error());
    KeyLineFinder finder(*b.repeat);
    (void)Reader<KeyLineFinder>(text, *checked, finder, isJSON).Run();
    const int line = finder.line.value_or(0);
    if (!repeated)
      if (auto failed = reader.faultLine() ? reader.faultLine() : LineOf(s.error()); failed && *failed < line)
        return Fail(s.error());
    return SyntaxFail(
        fmt::format("line {}: the key {} appears twice in one mapping", line, gostr::Quote(b.repeat->key)));
  }
  if (b.misfit) return Fail(*b.misfit);
  if (!b.firstIsDocument) return std::optional<JSONText>{};
  return std::optional<JSONText>(JSONText{b.firstKind, std::move(b.first)});
}

}  // namespace zrk::yaml
