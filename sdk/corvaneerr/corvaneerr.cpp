#include "sdk/corvaneerr/corvaneerr.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/json.hpp"

namespace zrk::corvaneerr {

zrk::Error ToError(AbortError e) {
  std::string text = e.Message;
  std::optional<zrk::Error> cause = e.OriginalError;
  return zrk::Error::Typed(std::move(text), std::move(e), std::move(cause));
}

zrk::Error ToError(AuthenticationError e) {
  std::string text = e.Message;
  return zrk::Error::Typed(std::move(text), std::move(e));
}

zrk::Error NewAbortError(std::string message, std::string subject, std::string log_message) {
  return ToError(AbortError{std::move(message), std::move(subject), std::move(log_message), false, std::nullopt});
}

zrk::Error NewAuthenticationError(std::string message, std::string subject, std::string log_message) {
  AuthenticationError e;
  e.Message = std::move(message);
  e.Subject = std::move(subject);
  e.LogMessage = std::move(log_message);
  return ToError(std::move(e));
}

bool IsAuthenticationError(const zrk::Error& err) { return err.Has<AuthenticationError>(); }

namespace {

// The payload of type P of this node itself, not of a later one.
template <class P>
const P* own(const zrk::Error& node) {
  const P* p = node.Find<P>();
  if (!p) return nullptr;
  auto cause = node.Cause();
  return cause && cause->Find<P>() == p ? nullptr : p;
}

// Bounds the parse attempts of a text with many braces.
constexpr int kMaxObjectStarts = 16;

}  // namespace

std::vector<LogDetail> LogDetails(const zrk::Error& err) {
  std::vector<LogDetail> out;
  for (std::optional<zrk::Error> node = err; node; node = node->Cause()) {
    const std::string* log = nullptr;
    if (const auto* a = own<AbortError>(*node)) log = &a->LogMessage;
    if (const auto* e = own<AuthenticationError>(*node)) log = &e->LogMessage;
    if (log && !log->empty()) out.push_back({CutAnswer(*log), node->Cause()});
  }
  return out;
}

std::vector<std::string> LogMessages(const zrk::Error& err) {
  std::vector<std::string> out;
  for (LogDetail& d : LogDetails(err)) out.push_back(std::move(d.Text));
  return out;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the quote at `at` ends a string: no backslash escapes it.
bool closesString(std::string_view t, std::size_t at) {
  std::size_t slashes = 0;
  while (at > slashes && t[at - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 0;
}

// The start of the one object that may end `text`, if it is one of the
// first kMaxObjectStarts braces. Read from the end: the last byte but
// blanks closes that object, and in JSON a quote that no backslash escapes
// ends or starts a string whichever way the text is read, so the brace that
// brings the nesting back to zero is the object's start. No other brace can
// start a JSON text that ends the text; this one is validated by the cut.
// Each bracket is matched to its kind (up to kTypedDepth deep), so that a
// list never closed is known without a parse.
std::optional<std::size_t> endingObject(std::string_view t) {
  constexpr std::size_t kTypedDepth = 1 << 16;
  const std::size_t first = t.find('{');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = first;
  for (int n = 1; n < kMaxObjectStarts; ++n) {
    const std::size_t next = t.find('{', last + 1);
    if (next == std::string_view::npos) break;
    last = next;
  }
  std::size_t end = t.size();
  while (end > first && isBlank(t[end - 1])) --end;
  if (end == first || t[end - 1] != '}') return std::nullopt;
  std::vector<bool> braces;  // per open level: closed by a brace
  std::size_t depth = 0;
  for (std::size_t at = end; at-- > first;) {
    const char c = t[at];
    if (c == '"') {
      // back to the quote that starts this string
      const void* q;
      do {
        q = memrchr(t.data() + first, '"', at - first);
        at = q ? static_cast<std::size_t>(static_cast<const char*>(q) - t.data()) : first;
      } while (q && !closesString(t, at));
      if (!q) return std::nullopt;
    } else if (c == '}' || c == ']') {
      if (depth++ < kTypedDepth) braces.push_back(c == '}');
    } else if (c == '{' || c == '[') {
      if (depth-- <= kTypedDepth) {
        if (braces.back() != (c == '{')) return std::nullopt;
        braces.pop_back();
      }
      if (depth == 0) return at <= last ? std::optional(at) : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

void CutAnswerInPlace(std::string& text) {
  if (auto at = endingObject(text))
    (void)json::KeepStringMembers(text, *at, "error", "error_description");  // else kept
}

std::string CutAnswer(std::string_view text) {
  std::string out(text);
  CutAnswerInPlace(out);
  return out;
}

Status Quotable(const Context& ctx, std::span<const std::string> secrets, std::string& text) {
  std::vector<std::string_view> views(secrets.begin(), secrets.end());
  return Redact(ctx, text, views);
}

namespace {

// The length of the longest start of `text`, ending on a character's
// boundary, that the error line shows in kExcerptBytes.
std::size_t excerptEnd(std::string_view text, std::size_t& shown) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t width = gostr::DecodeRune(text.substr(at)).width;
    const std::string_view bytes = text.substr(at, width);
    const unsigned char c = static_cast<unsigned char>(bytes[0]);
    const bool plain = width == 1 && ((c >= 0x20 && c < 0x7f) || c == '\n');
    const std::size_t cost = plain ? 1 : ShowControls(bytes).size();
    if (shown + cost > kExcerptBytes) break;
    shown += cost;
    at += width;
  }
  return at;
}
std::size_t excerptEnd(std::string_view text) {
  std::size_t shown = 0;
  return excerptEnd(text, shown);
}

// Excerpt of `text` whose shown part ends at `at`.
std::string cutAt(std::string_view text, std::size_t at) {
  if (at == text.size()) return std::string(text);
  const std::size_t left = text.size() - at;
  return fmt::format("{}… ({} more {} left out)", text.substr(0, at), left, left == 1 ? "byte" : "bytes");
}

}  // namespace

std::string Excerpt(std::string_view text) { return cutAt(text, excerptEnd(text)); }

bool ExcerptCuts(std::string_view text) { return excerptEnd(text) != text.size(); }

namespace detail {

Quote MakeQuote(std::string_view before, std::string_view whole, std::string_view after) {
  return MakeQuote(before, {}, whole, after);
}

Quote MakeQuote(std::string_view before, std::string_view lead, std::string_view whole, std::string_view after) {
  std::size_t shown = 0;
  // A lead cut itself is rare (a code of tens of KiB): the caller quotes the two joined.
  if (excerptEnd(lead, shown) != lead.size()) return Quote{{}, before.size(), 0, true};
  // One walk of the text decides the cut and whether there is one.
  const std::size_t at = excerptEnd(whole, shown);
  Quote q;
  q.Text = fmt::format("{}{}{}{}", before, lead, cutAt(whole, at), after);
  q.At = before.size() + lead.size();
  q.Shown = q.Text.size() - q.At - after.size();
  q.Cut = at != whole.size();
  return q;
}

}  // namespace detail

zrk::Error Quoting(std::string_view before, std::string whole, std::string_view after) {
  detail::Quote q = detail::MakeQuote(before, whole, after);
  if (!q.Cut) return zrk::Error::New(std::move(q.Text));
  return zrk::Error::Typed(std::move(q.Text), Quoted{q.At, q.Shown, std::move(whole), {}});
}

zrk::Error QuotingAnswer(const Context& ctx, std::span<const std::string> secrets, std::string_view before,
                         std::string answer, std::string_view after) {
  if (auto marked = Quotable(ctx, secrets, answer); !marked) return marked.error();
  return Quoting(before, std::move(answer), after);
}

}  // namespace zrk::corvaneerr
