#pragma once
// Typed errors for failures the user must act on (sign in again, configure
// the endpoint, pick another resource). Each travels as the payload of a
// zrk::Error node whose text is the Message alone, so wrapping phrases read
// "phrase: Message" and Find<T>() still reaches the payload.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::corvaneerr {

struct CorvaneError {
  std::string Message;     // the sentence shown to the user
  std::string Subject;     // a short heading, e.g. "Authentication Required"
  std::string LogMessage;  // detail for logs
};

// Ends the command. Its node's cause is OriginalError, so a search of the
// chain passes through it.
struct AbortError {
  std::string Message;
  std::string Subject;
  std::string LogMessage;
  bool WarnOnly = false;
  std::optional<zrk::Error> OriginalError;
};

// A failure that a fresh access token may cure.
struct AuthenticationError : CorvaneError {};

// The error node of each type: text Message, the record as payload and, for
// an AbortError, OriginalError as the cause.
zrk::Error ToError(AbortError e);
zrk::Error ToError(AuthenticationError e);

// An AbortError with the three texts, WarnOnly false and no cause.
zrk::Error NewAbortError(std::string message, std::string subject, std::string log_message);

zrk::Error NewAuthenticationError(std::string message, std::string subject, std::string log_message);

// True when `err` or any error in its chain of causes is an AuthenticationError.
bool IsAuthenticationError(const zrk::Error& err);

// The LogMessage of each typed error along `err`'s chain, outermost first,
// empty ones left out, each as CutAnswer leaves it, whole: for a log record.
std::vector<std::string> LogMessages(const zrk::Error& err);

// The same, each with the cause of its error's node: a detail that ends with
// the cause's text quotes what that text quotes, cut where it is cut.
struct LogDetail {
  std::string Text;
  std::optional<zrk::Error> Cause;
};
std::vector<LogDetail> LogDetails(const zrk::Error& err);

// `text` with the JSON object that ends it (an answer's body quoted into
// it) cut to that object's "error" and "error_description" members
// (json::KeepStringMembers): an identity provider's answer may carry tokens.
// Other text is kept.
std::string CutAnswer(std::string_view text);
// The same in place: the cut is never longer than the text, so an answer of
// any length is cut without a copy.
void CutAnswerInPlace(std::string& text);

// What an answer's text shows of a secret that zrk sent with the request.
inline constexpr std::string_view kSecretMark = "****";
// Secrets shorter than this are not looked for: tokens and device codes
// are tens of bytes or more, and a short text would mark ordinary words.
inline constexpr std::size_t kMinSecretBytes = 8;

// `text` with each secret replaced by kSecretMark where the text holds it as
// its bytes or as a reader decodes it, whatever JSON escapes, percent escapes
// and HTML character references an echo of the request spells it with (a
// form's "+" read as a space too): the whole run that spells it, in place,
// in one pass whatever the secrets, so that an answer of any length is
// marked without a copy. Runs that overlap make one mark. Ends with ctx's
// error when ctx ends first, the text then cut where the pass stopped:
// what is left is marked, and holds no start of a secret.
Status Redact(const Context& ctx, std::string& text, std::span<const std::string_view> secrets);
// The same with a context that never ends.
void Redact(std::string& text, std::span<const std::string_view> secrets);

// An answer's text made fit to quote, in place: each secret of the request
// it answers (http::SecretsOf of that request) marked as Redact marks it.
// Every quote of an answer, on the error line, in the whole text that
// --verbose writes or in a detail for logs, is made of the text this
// leaves, marked once where it lies. `ctx` is the command's, which a signal
// cancels, also for a grant that runs on a context of its own: its error
// when it ends first, and the text is then no quote's.
Status Quotable(const Context& ctx, std::span<const std::string> secrets, std::string& text);

// The most of a server's text (a body, a message) that an error quotes,
// counted as the error line shows it (each control as its escape): an
// honest answer listing a few hundred problems fits; a runaway one still
// makes a line of tens of KiB, not of megabytes.
inline constexpr std::size_t kExcerptBytes = 64 << 10;

// A server's text as an error quotes it: whole when it is shown in
// kExcerptBytes, else the characters before that point and
// "… (N more bytes left out)", N counting the text's own bytes. An error
// quotes with Quoting below, which keeps the whole text.
std::string Excerpt(std::string_view text);

// Whether Excerpt cuts `text`.
bool ExcerptCuts(std::string_view text);

// The payload of an error node whose text quotes a server's text cut: where
// its excerpt stands in the node's text, and the text whole, which the error
// report writes in its place with --verbose. Every quote of a server's text
// is made by one of the Quoting calls below, so that none loses its whole.
struct Quoted {
  std::size_t At = 0;     // the excerpt's first byte in the node's text
  std::size_t Shown = 0;  // the excerpt's length there
  std::string Own;        // the whole text, when this payload keeps it
  std::string_view Held;  // else the whole text, kept by the payload of the node's cause: a
                          // view good while the error lives, so read it through the chain

  std::string_view Whole() const { return Held.data() ? Held : std::string_view(Own); }
};

namespace detail {
// The text "<before><Excerpt(whole)><after>" and the excerpt's place in it.
struct Quote {
  std::string Text;
  std::size_t At = 0, Shown = 0;
  bool Cut = false;
};
Quote MakeQuote(std::string_view before, std::string_view whole, std::string_view after);
// The same for the text "<lead><whole>" without joining them: when the cut
// falls in `lead`, only At (before.size()) and Cut are set.
Quote MakeQuote(std::string_view before, std::string_view lead, std::string_view whole, std::string_view after);
}  // namespace detail

// The error "<before><Excerpt(whole)><after>", carrying `whole` as a Quoted
// payload when Excerpt cut it.
zrk::Error Quoting(std::string_view before, std::string whole, std::string_view after = {});

// The same text, for a typed error: the node of `payload` (a refused
// request's record) and, when the excerpt cuts, a Quoted node over it. The
// whole text is `payload.*whole`, kept there once.
template <class P>
zrk::Error Quoting(std::string_view before, P payload, const std::string P::*whole, std::string_view after = {}) {
  detail::Quote q = detail::MakeQuote(before, payload.*whole, after);
  if (!q.Cut) return zrk::Error::Typed(std::move(q.Text), std::move(payload));
  std::string text = q.Text;
  zrk::Error typed = zrk::Error::Typed(std::move(q.Text), std::move(payload));
  // The node keeps its payload where it was made: a view of it stays good.
  const std::string_view held = typed.Find<P>()->*whole;
  return zrk::Error::Typed(std::move(text), Quoted{q.At, q.Shown, {}, held}, std::move(typed));
}

// Quotable, then Quoting: the error that quotes `answer`, a text of the
// answer to a request that carried `secrets`; ctx's error when ctx ends
// first.
zrk::Error QuotingAnswer(const Context& ctx, std::span<const std::string> secrets, std::string_view before,
                         std::string answer, std::string_view after = {});

// The same for a whole text that the payload makes from its members (a code
// and a message): the Quoted node keeps `whole` itself.
template <class P>
zrk::Error Quoting(std::string_view before, std::string whole, std::string_view after, P payload) {
  detail::Quote q = detail::MakeQuote(before, whole, after);
  if (!q.Cut) return zrk::Error::Typed(std::move(q.Text), std::move(payload));
  std::string text = q.Text;
  zrk::Error typed = zrk::Error::Typed(std::move(q.Text), std::move(payload));
  return zrk::Error::Typed(std::move(text), Quoted{q.At, q.Shown, std::move(whole), {}}, std::move(typed));
}

// The same for the whole text "<lead><payload.*whole>" (a code before a
// message), cut as one: the Quoted node views `payload.*whole` and its lead
// stays in the node's text, unless the cut falls in `lead`.
template <class P>
zrk::Error Quoting(std::string_view before, std::string_view lead, P payload, const std::string P::*whole,
                   std::string_view after = {}) {
  detail::Quote q = detail::MakeQuote(before, lead, payload.*whole, after);
  if (!q.Cut) return zrk::Error::Typed(std::move(q.Text), std::move(payload));
  if (q.At != before.size() + lead.size()) {
    std::string joined = std::string(lead) + payload.*whole;
    return Quoting(before, std::move(joined), after, std::move(payload));
  }
  std::string text = q.Text;
  zrk::Error typed = zrk::Error::Typed(std::move(q.Text), std::move(payload));
  const std::string_view held = typed.Find<P>()->*whole;
  return zrk::Error::Typed(std::move(text), Quoted{q.At, q.Shown, {}, held}, std::move(typed));
}

}  // namespace zrk::corvaneerr
