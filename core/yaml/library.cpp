/*
 * Drives libfyaml and turns its events, marks and errors into the plain types of the header. A
 * Parser gets its input through one of the two Read calls, then Next is asked until it gives none;
 * failed and FirstError then tell an end from a fault. CheckLibraryLimits works on the raw
 * characters, with no parser. FindOverrun and DeepPrefix each run a short-lived Parser fed by a
 * LineBreaker, which uses HeapInUse to see how much the parser holds.
 */
#include "core/yaml/library.hpp"

#include "core/yaml/scalars.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <libfyaml.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZRK_YAML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRK_YAML_ASAN 1
#endif
#endif
#ifdef ZRK_YAML_ASAN
// Declared by hand: the sanitizer puts its own allocator in place of malloc, so the C library's
// figures would not show what is held.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace zrk::yaml::internal {

namespace {

// A missing token and one without text both give an empty view. The characters stay the library's,
// so the view ends with the event it came from.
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
  // Only the library's own words: it has quoted bytes from past a text's end.
  if (std::any_of(m.begin(), m.end(), [](char c) { return c < 0x20 || c > 0x7e; })) return "the text is not valid YAML";
  for (std::string_view lead : {"invalid escape ", "bad start of "}) {
    if (!m.starts_with(lead)) continue;
    // Cuts the first quoted part, with parentheses right around it and the space before: "invalid
    // escape 'x'" becomes "invalid escape".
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

EventType TypeOf(fy_event_type t) {
  switch (t) {
    case FYET_DOCUMENT_START:
      return EventType::DocumentStart;
    case FYET_DOCUMENT_END:
      return EventType::DocumentEnd;
    case FYET_SCALAR:
      return EventType::Scalar;
    case FYET_SEQUENCE_START:
      return EventType::SequenceStart;
    case FYET_SEQUENCE_END:
      return EventType::SequenceEnd;
    case FYET_MAPPING_START:
      return EventType::MappingStart;
    case FYET_MAPPING_END:
      return EventType::MappingEnd;
    case FYET_ALIAS:
      return EventType::Alias;
    default:
      return EventType::Other;
  }
}

ScalarStyle StyleOf(fy_token* t) {
  switch (fy_token_scalar_style(t)) {
    case FYSS_PLAIN:
      return ScalarStyle::Plain;
    case FYSS_ANY:
      return ScalarStyle::Any;
    case FYSS_SINGLE_QUOTED:
      return ScalarStyle::SingleQuoted;
    case FYSS_DOUBLE_QUOTED:
      return ScalarStyle::DoubleQuoted;
    case FYSS_LITERAL:
      return ScalarStyle::Literal;
    case FYSS_FOLDED:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Other;
  }
}

Event EventOf(fy_event* e) {
  Event out;
  out.type = TypeOf(e->type);
  const fy_mark* m = fy_event_start_mark(e);
  // Set before the fallback below, so the column of a tag or anchor never passes for the event's
  // own.
  if (m) out.column = m->column;
  if (!m && e->type == FYET_SCALAR) m = StartOf(e->scalar.tag) ? StartOf(e->scalar.tag) : StartOf(e->scalar.anchor);
  if (m) out.place = m->input_pos;
  switch (e->type) {
    case FYET_DOCUMENT_START: {
      fy_document_state* state = e->document_start.document_state;
      out.directivesUnmarked = e->document_start.implicit && state &&
                               (fy_document_state_version_explicit(state) || fy_document_state_tags_explicit(state));
      break;
    }
    case FYET_SCALAR: {
      fy_token* t = e->scalar.value;
      out.tag = TokenText(e->scalar.tag);
      out.anchor = TokenText(e->scalar.anchor);
      out.style = StyleOf(t);
      const fy_mark* from = StartOf(t);
      const fy_mark* to = t ? fy_token_end_mark(t) : nullptr;
      // Its text is asked for only without a place: the library makes it
      // (and keeps it) when asked, as long as the value.
      if (from && to)
        out.value.emplace(from->input_pos, to->input_pos);
      else
        out.valueText = !TokenText(t).empty();
      auto end = [](fy_token* p) -> std::size_t {
        const fy_mark* at = p ? fy_token_end_mark(p) : nullptr;
        return at ? at->input_pos : 0;
      };
      // A missing property counts as 0, so one alone decides and neither gives 0.
      out.propertiesEnd = std::max(end(e->scalar.tag), end(e->scalar.anchor));
      break;
    }
    case FYET_SEQUENCE_START:
      out.tag = TokenText(e->sequence_start.tag);
      out.anchor = TokenText(e->sequence_start.anchor);
      break;
    case FYET_MAPPING_START:
      out.tag = TokenText(e->mapping_start.tag);
      out.anchor = TokenText(e->mapping_start.anchor);
      break;
    case FYET_ALIAS:
      out.anchor = TokenText(e->alias.anchor);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

// What the process holds from its allocator now.
std::size_t HeapInUse() {
#ifdef ZRK_YAML_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  // Large blocks are mapped outside the arenas and counted apart, so both figures are needed for
  // the sum.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Meant to be called place by place through one text: complexKey is set at a '?' and carried to
// later calls, and nothing here clears it.
Status CheckLibraryLimits(std::string_view s, std::size_t at, int line, bool& complexKey) {
  if (s[at] == '?' && BlankOrEnd(s, at + 1)) complexKey = true;
  if (s[at] == ':' && complexKey) {
    std::size_t i = at + 1;
    bool tab = false;
    for (; i < s.size() && (s[i] == ' ' || s[i] == '\t'); ++i) tab = tab || s[i] == '\t';
    // With a complex key before it, ":", tab, "- b" is refused, but ":", tab, "-1" passes, as that
    // '-' starts a scalar.
    if (tab && i < s.size() &&
        (s[i] == '?' || s[i] == ':' || s[i] == '|' || s[i] == '>' || (s[i] == '-' && BlankOrEnd(s, i + 1))))
      return SyntaxFail(fmt::format(
          "line {}: a tab between ':' and a block indicator, in a text with a complex key: the YAML library fails "
          "on it",
          line));
  }
  // Ten bytes are the backslash, the U and eight hex digits; the size check keeps from_chars
  // inside the text. \U00110000 gives 0x110000 and is refused, while an escape with fewer digits
  // stops from_chars early and is left to the parser.
  if (s[at] == '\\' && at + 10 <= s.size() && s[at + 1] == 'U') {
    std::uint32_t code = 0;
    const char* from = s.data() + at + 2;
    const auto [end, ec] = std::from_chars(from, from + 8, code, 16);
    if (ec == std::errc() && end == from + 8 && code > 0x10FFFF)
      return SyntaxFail(
          fmt::format("line {}: the escape {} is beyond U+10FFFF: it names no character", line, s.substr(at, 10)));
  }
  // A directive starts a line, or follows the byte-order mark that does.
  const auto lineStart = [&](std::size_t i) { return i == 0 || LineEndsAt(s, i - 1); };
  if (s[at] == '%' && (lineStart(at) || (at >= 3 && s.substr(at - 3, 3) == "\xEF\xBB\xBF" && lineStart(at - 3))))
    if (auto v = DirectiveVersion(s, at)) {
      // The major number, then the minor one after its dot.
      std::string_view part = *v;
      // For "1.2" the first pass takes "1" and drops it with its dot, and the second ends at "2".
      // Nine digits always fit a 32-bit int, ten may not, so "1.1234567890" is refused on the
      // second pass.
      for (int n = 0; n < 2 && !part.empty(); ++n) {
        const std::size_t digits = std::min(part.find_first_not_of("0123456789"), part.size());
        if (digits > 9) return SyntaxFail(fmt::format("line {}: the YAML version has too many digits", line));
        if (digits == part.size() || part[digits] != '.') break;
        part.remove_prefix(digits + 1);
      }
    }
  return {};
}

// The diagnostics come first because the parser's configuration points at them. If either cannot
// be made, parser_ stays null and ready() is false.
Parser::Parser() {
  fy_diag_cfg dc;
  fy_diag_cfg_default(&dc);
  dc.fp = nullptr;
  dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  diag_ = fy_diag_create(&dc);
  if (!diag_) return;
  fy_diag_set_collect_errors(diag_, true);
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag_;
  parser_ = fy_parser_create(&cfg);
}

// The reverse of the order of making: an event is freed through its parser, and the parser may use
// the diagnostics until it is gone.
Parser::~Parser() {
  if (event_) fy_parser_event_free(parser_, event_);
  if (parser_) fy_parser_destroy(parser_);
  if (diag_) fy_diag_destroy(diag_);
}

bool Parser::Read(std::string_view text) {
  if (parser_ && fy_parser_set_string(parser_, text.data(), text.size()) != 0) {
    fy_parser_destroy(parser_);
    // Cleared so that ready() turns false and the destructor does not destroy it again.
    parser_ = nullptr;
  }
  return parser_ != nullptr;
}

bool Parser::Read(void* user, ssize_t (*callback)(void* user, void* out, size_t size)) {
  return parser_ && fy_parser_set_input_callback(parser_, user, callback) == 0;
}

std::optional<Event> Parser::Next() {
  // Ends the tag and anchor views of the Event given before; copy what must last longer. At the
  // end event_ becomes null, so a further call frees nothing twice.
  if (event_) fy_parser_event_free(parser_, event_);
  event_ = fy_parser_parse(parser_);
  if (!event_) return std::nullopt;
  return EventOf(event_);
}

bool Parser::failed() const { return fy_parser_get_stream_error(parser_); }

std::optional<Diagnosis> Parser::FirstError() const {
  void* it = nullptr;
  fy_diag_error* err = nullptr;
  // Its warnings (a directive it does not know, which it then skips) are
  // collected with the errors: the first error is the fault.
  while (diag_ && (err = fy_diag_errors_iterate(diag_, &it)) && err->type < FYET_ERROR) {
  }
  if (!err) return std::nullopt;
  Diagnosis d{err->line, err->column, std::nullopt, Scrubbed(err->msg)};
  if (const fy_mark* at = StartOf(err->fyt)) d.token = at->input_pos;
  return d;
}

// No result means no overrun was met, not that the text is valid: short texts, syntax errors and
// too deep nesting all end here without one.
std::optional<Overrun> FindOverrun(std::string_view text, bool breakLines) {
  if (text.size() <= kUnbounded) return std::nullopt;
  Parser lib;
  LineBreaker feed(text, breakLines);
  if (!lib.Read(&feed, &LineBreaker::Feed)) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t events = 0;; ++events) {
    // Must come before each Next, as it sets the point from which the bytes and heap of one event
    // are measured.
    feed.NextEvent();
    const std::optional<Event> e = lib.Next();
    // Asked before looking at the event: on an overrun the feed simulates an end of input, so what
    // the parser returns then says nothing about the text.
    if (feed.over()) return Overrun{events, feed.GivenOffset(feed.fed()), feed.budget()};
    if (!e) return std::nullopt;
    if (e->type == EventType::SequenceStart || e->type == EventType::MappingStart) {
      if (++depth > kMaxDepth) return std::nullopt;
    } else if (e->type == EventType::SequenceEnd || e->type == EventType::MappingEnd) {
      --depth;
    }
  }
}

std::optional<std::size_t> DeepPrefix(std::string_view text, bool breakLines) {
  std::size_t open = 0, at = 0;
  // A cheap count that knows comments but not quotes, so brackets inside strings count too; the
  // parser below settles it. The loop steps past the bracket that goes too deep, so the prefix
  // includes it.
  for (; at < text.size() && open <= kMaxDepth; ++at) {
    const char c = text[at];
    // A '#' inside a word, as in "a#b", starts no comment.
    if (c == '#' && (at == 0 || IsBlank(text[at - 1]) || IsBreak(text[at - 1]))) {
      while (at + 1 < text.size() && !IsBreak(text[at + 1])) ++at;
    } else if (c == '[' || c == '{') {
      ++open;
    } else if ((c == ']' || c == '}') && open > 0) {
      // Stray closers are skipped, since the unsigned count would wrap below zero.
      --open;
    }
  }
  if (open <= kMaxDepth) return std::nullopt;
  const std::string_view prefix = text.substr(0, at);
  Parser lib;
  LineBreaker feed(prefix, breakLines);
  if (!lib.Read(&feed, &LineBreaker::Feed)) return std::nullopt;
  for (std::size_t depth = 0;;) {
    feed.NextEvent();
    const std::optional<Event> e = lib.Next();
    // The prefix is cut mid-collection, so an error is expected unless the depth is reached first;
    // then the count was misled or cannot be confirmed.
    if (feed.over() || !e) return std::nullopt;
    if (e->type == EventType::SequenceStart || e->type == EventType::MappingStart) {
      if (++depth > kMaxDepth) return prefix.size();
    } else if (e->type == EventType::SequenceEnd || e->type == EventType::MappingEnd) {
      --depth;
    }
  }
}

}  // namespace zrk::yaml::internal
