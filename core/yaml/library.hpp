#pragma once
// The YAML library's side of the reader: the one file that includes
// <libfyaml.h> (library.cpp) gives its events in zrk's own terms, and keeps
// what zrk knows of the library's faults (each for libfyaml 0.7.12, the
// version Debian ships) where they are worked around:
// - it computes in an int, unchecked, an escape \U beyond U+10FFFF and a
//   %YAML version of more digits than a version has (CheckLibraryLimits);
// - a tab between ':' and a block indicator on the value of a complex key
//   ("?") it refuses, freeing its record of the key twice (the same);
// - it has misread block scalars, and read past their ends: every value is
//   read again from the input where it places it (scalars.hpp);
// - its messages have quoted bytes from past a text's end, and quote a
//   value's characters (Diagnosis: only its own words are kept);
// - it holds every token of a line until the line ends, and every token
//   after a flow collection that may still turn out to be a key
//   (LineBreaker, FindOverrun, DeepPrefix);
// - fed piece by piece, it moves its buffer when it looks past the end of
//   it, and told then that the input ends it reads on from the buffer it
//   freed (LineBreaker::Fed);
// - it reads a byte-order mark past a text's start as a character, where
//   YAML lets one start each document (text.hpp: WithoutMarks);
// - after %YAML 1.1 it also ends lines at NEL, LS and PS, which the reader
//   reads as characters (lines are counted by the reader, text.hpp).

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/yaml/budgets.hpp"
#include "core/yaml/text.hpp"

struct fy_diag;
struct fy_parser;
struct fy_event;

namespace zrk::yaml::internal {

// What the process holds from its allocator now.
std::size_t HeapInUse();

// What the library refuses in place of failing on it, before it reads the
// text: the fault at s[at], on the line given; complexKey: whether a '?'
// indicator stands before `at`.
Status CheckLibraryLimits(std::string_view s, std::size_t at, int line, bool& complexKey);

enum class EventType {
  Other,
  DocumentStart,
  DocumentEnd,
  Scalar,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
  Alias
};
// How a scalar is written; Any is the library's own word for a plain one
// it made.
enum class ScalarStyle { Plain, Any, SingleQuoted, DoubleQuoted, Literal, Folded, Other };

// One event of the library, its places in the text it reads. Its texts
// are the library's, kept until the next event is asked for.
struct Event {
  EventType type = EventType::Other;
  // Where it starts: its mark, or an empty scalar's (which has none) its
  // tag's or anchor's.
  std::optional<std::size_t> place;
  int column = 0;                // of its own mark, from 0 (0 without one)
  std::string_view tag, anchor;  // an alias's name is its anchor
  // A scalar's value: where its token starts and ends, or without a place
  // whether it has a text (where the library misplaced it).
  ScalarStyle style = ScalarStyle::Plain;
  std::optional<std::pair<std::size_t, std::size_t>> value;
  bool valueText = false;
  std::size_t propertiesEnd = 0;    // where its tag or anchor ends, the later (0: none)
  bool directivesUnmarked = false;  // a document with directives and no start marker
};

// The library's first error: its place, its token's start when it has one,
// and its words without a value's characters.
struct Diagnosis {
  int line = 0, column = 0;
  std::optional<std::size_t> token;
  std::string message;
};

// The library's parser as the reader sets it up, its errors collected,
// never printed.
class Parser {
 public:
  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads from `text`, which outlives it; false when it cannot.
  bool Read(std::string_view text);
  // Reads from a callback, as libfyaml calls one.
  bool Read(void* user, ssize_t (*callback)(void* user, void* out, size_t size));
  bool ready() const { return parser_ != nullptr; }
  // The next event (the one before is freed), or none at the end of the
  // stream or at an error.
  std::optional<Event> Next();
  bool failed() const;
  std::optional<Diagnosis> FirstError() const;

 private:
  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  fy_event* event_ = nullptr;
};

// The parser's text: the text given or, for a JSON text (breakLines), the
// text with a line break after every 64th comma between values. The parser
// holds every token that follows a flow collection which may still turn out
// to be a key until the line ends (a long JSON text on one line, as
// programs write it) or the collection does: many times the text's size. In
// a JSON text such breaks change nothing that YAML reads.
//
// Fed to the parser piece by piece (Feed), it bounds what the parser takes
// while it reads on for one event (over()). The places the parser marks in
// text fed so are of no use: it drops what it has read, and counts them
// anew from there.
class LineBreaker {
 public:
  LineBreaker(std::string_view text, bool breakLines)
      : text_(text), breakLines_(breakLines), budget_(text.size() + kLibraryBytes) {}

  // The whole text as fed, for a parser that reads it from memory.
  std::string Copy() {
    std::string out;
    out.resize(text_.size() + (breakLines_ ? text_.size() / 64 + 1 : 0));
    counted_ = false;
    std::size_t n = 0;
    while (const ssize_t got = Fill(out.data() + n, out.size() - n)) n += static_cast<std::size_t>(got);
    out.resize(n);
    return out;
  }

  // Before each event is asked for.
  void NextEvent() {
    eventFed_ = fed_;
    eventHeap_.reset();
  }
  // Whether the parser held more than the budget while it read on for one
  // event; the text then ended there for it.
  bool over() const { return over_; }
  std::size_t budget() const { return budget_; }
  std::size_t fed() const { return fed_; }

  static ssize_t Feed(void* self, void* out, size_t size) {
    return static_cast<LineBreaker*>(self)->Fed(static_cast<char*>(out), size);
  }

  // A place in the text fed (line from 1, column as the parser counts it)
  // as a place in the text given, for messages.
  std::pair<int, int> Given(int line, int column) const {
    const auto after =
        std::upper_bound(breaks_.begin(), breaks_.end(), line, [](int l, const Break& b) { return l < b.line; });
    const int fed = static_cast<int>(after - breaks_.begin());
    if (after != breaks_.begin() && after[-1].line == line) column += after[-1].column;
    return {line - fed, column};
  }
  // A place in the text fed as a place in the text given.
  std::size_t GivenOffset(std::size_t fed) const {
    return fed - static_cast<std::size_t>(std::lower_bound(fedAt_.begin(), fedAt_.end(), fed) - fedAt_.begin());
  }

 private:
  // A line of the text fed that a break began: where it goes on in the
  // given text's line.
  struct Break {
    int line, column;
  };

  // Fill, for the parser. The parser (libfyaml 0.7.12) moves its buffer
  // when it looks past the end of it, then asks for more; told there is no
  // more there, it goes on reading the buffer it freed. So an end it would
  // meet there is put off with a few line breaks (which change nothing
  // this reading looks for), and met where the buffer stays.
  ssize_t Fed(char* out, std::size_t size) {
    const bool moved = lastEnd_ && out != lastEnd_;
    auto got = Fill(out, size);
    if (got == 0 && moved) {
      const std::size_t n = std::min<std::size_t>(size, 64);
      std::fill_n(out, n, '\n');
      fed_ += n;
      got = static_cast<ssize_t>(n);
    }
    if (got > 0) lastEnd_ = out + got;
    return got;
  }

  ssize_t Fill(char* out, size_t size) {
    // Counted only once the parser reads on far for one event: the count
    // is of the whole process, and not free.
    if (over_) return 0;
    if (counted_ && fed_ - eventFed_ >= kReadAhead) {
      const std::size_t held = HeapInUse();
      if (!eventHeap_) {
        eventHeap_ = held;
      } else if (held > *eventHeap_ + budget_) {
        // An end, not an error: the parser spins on an input that fails.
        over_ = true;
        return 0;
      }
    }
    if (!breakLines_) {
      const std::size_t n = std::min(size, text_.size() - at_);
      std::copy_n(text_.data() + at_, n, out);
      at_ += n;
      fed_ += n;
      return static_cast<ssize_t>(n);
    }
    std::size_t n = 0;
    while (n < size && (pending_ || at_ < text_.size())) {
      if (pending_) {
        out[n++] = '\n';
        pending_ = false;
        breaks_.push_back(Break{++line_, column_});
        fedAt_.push_back(fed_ + n - 1);
        continue;
      }
      const char c = text_[at_++];
      out[n++] = c;
      if (LineEndsAt(text_, at_ - 1)) {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
      if (inString_) {
        if (escaped_)
          escaped_ = false;
        else if (c == '\\')
          escaped_ = true;
        else if (c == '"')
          inString_ = false;
      } else if (c == '"') {
        inString_ = true;
      } else if (c == '[' || c == '{') {
        ++depth_;
      } else if (c == ']' || c == '}') {
        --depth_;
      } else if (c == ',' && depth_ > 0 && ++commas_ % 64 == 0) {
        pending_ = true;
      }
    }
    fed_ += n;
    return static_cast<ssize_t>(n);
  }

  std::string_view text_;
  const bool breakLines_;
  const std::size_t budget_;
  std::size_t eventFed_ = 0;              // fed when the event was asked for
  std::optional<std::size_t> eventHeap_;  // held when the parser had read kReadAhead on for it
  bool over_ = false, counted_ = true;
  std::size_t at_ = 0, commas_ = 0, fed_ = 0;
  std::vector<Break> breaks_;
  std::vector<std::size_t> fedAt_;  // where each break stands in the text fed
  int line_ = 1, column_ = 0;       // in the text fed, and the column in the given one
  int depth_ = 0;
  bool inString_ = false, escaped_ = false, pending_ = false;
  const char* lastEnd_ = nullptr;  // where the parser's buffer ends after the last bytes fed to it
};

// Where the parser would take more than its budget to read on for one event.
struct Overrun {
  std::size_t events;  // it gives before
  std::size_t at;      // how far it had read, in the text given
  std::size_t budget;
};

// The parser's events alone, read once ahead of the reading proper, which
// reads the text from memory and could not bound the parser there. It
// stops where the reading proper stops at the latest, at a collection
// nested too deep: the parser holds a few hundred bytes per open level.
std::optional<Overrun> FindOverrun(std::string_view text, bool breakLines);

// A prefix of the text (its length) whose events, as the library gives
// them, open a collection nested deeper than the reader allows; found by
// counting the flow indicators ([, {) still open, and read by the library
// to be sure. The readings then give the library no more than that: it
// holds every token of a flow collection that may turn out to be a key,
// and would read the whole of one nested far deeper before its first
// event.
std::optional<std::size_t> DeepPrefix(std::string_view text, bool breakLines);

}  // namespace zrk::yaml::internal
