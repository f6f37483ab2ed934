#include "sdk/corvaneerr/corvaneerr.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"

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

// Replaces each `from` in `text` with kSecretMark, which is not longer.
void markAll(std::string& text, std::string_view from) {
  std::size_t r = text.find(from);
  if (r == std::string::npos) return;
  std::size_t w = r;
  while (r != std::string::npos) {
    std::memcpy(text.data() + w, kSecretMark.data(), kSecretMark.size());
    w += kSecretMark.size();
    r += from.size();
    const std::size_t next = text.find(from, r);
    const std::size_t end = next == std::string::npos ? text.size() : next;
    std::memmove(text.data() + w, text.data() + r, end - r);
    w += end - r;
    r = next;
  }
  text.resize(w);
}

}  // namespace

void CutAnswerInPlace(std::string& text) {
  std::size_t at = text.find('{');
  for (int tries = 0; at != std::string::npos && tries < kMaxObjectStarts; ++tries) {
    if (json::KeepStringMembers(text, at, "error", "error_description")) return;
    at = text.find('{', at + 1);
  }
}

std::string CutAnswer(std::string_view text) {
  std::string out(text);
  CutAnswerInPlace(out);
  return out;
}

void Redact(std::string& text, std::span<const std::string_view> secrets) {
  (void)Redact(Context::Background(), text, secrets);  // the background never ends
}

Status Redact(const Context& ctx, std::string& text, std::span<const std::string_view> secrets) {
  std::vector<std::string> spellings;
  auto add = [&](std::string s) {
    if (std::ranges::find(spellings, s) == spellings.end()) spellings.push_back(std::move(s));
  };
  for (std::string_view secret : secrets) {
    if (secret.size() < kMinSecretBytes) continue;
    add(std::string(secret));
    // An echoed form holds the value as the form was sent.
    add(url::QueryEscape(secret));
    // A JSON echo escapes it, perhaps "/" too.
    std::string escaped = json::Marshal(json::Value(std::string(secret)));
    escaped = escaped.substr(1, escaped.size() - 2);
    std::string slashed;
    for (char c : escaped) slashed += c == '/' ? std::string_view("\\/") : std::string_view(&c, 1);
    add(std::move(escaped));
    add(std::move(slashed));
  }
  // The longest first, so that no spelling is left in part.
  std::ranges::sort(spellings, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& s : spellings) {
    if (auto ended = ctx.Err()) return Fail(*ended);
    markAll(text, s);
  }
  return {};
}

namespace {

// The length of the longest start of `text`, ending on a character's
// boundary, that the error line shows in kExcerptBytes.
std::size_t excerptEnd(std::string_view text) {
  std::size_t shown = 0, at = 0;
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
  // One walk of the text decides the cut and whether there is one.
  const std::size_t at = excerptEnd(whole);
  Quote q;
  q.Text = fmt::format("{}{}{}", before, cutAt(whole, at), after);
  q.At = before.size();
  q.Shown = q.Text.size() - before.size() - after.size();
  q.Cut = at != whole.size();
  return q;
}

}  // namespace detail

zrk::Error Quoting(std::string_view before, std::string whole, std::string_view after) {
  detail::Quote q = detail::MakeQuote(before, whole, after);
  if (!q.Cut) return zrk::Error::New(std::move(q.Text));
  return zrk::Error::Typed(std::move(q.Text), Quoted{q.At, q.Shown, std::move(whole), {}});
}

}  // namespace zrk::corvaneerr
