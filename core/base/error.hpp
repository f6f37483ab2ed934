#pragma once
// Failures as values: an immutable, shared chain of error nodes.
//
// Each node has its full text, an optional cause and an optional typed
// payload. Wrapping with a phrase gives "phrase: " + cause text and keeps the
// cause reachable; Find<P>() searches the chain for a payload of type P.

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

namespace zrk {

class Error {
 public:
  // A plain error with the given text and no cause.
  static Error New(std::string text);

  // fmt-style: Error::Format("token exchange failed for {}: HTTP {}", id, st)
  template <class... A>
  static Error Format(fmt::format_string<A...> f, A&&... args) {
    return New(fmt::format(f, std::forward<A>(args)...));
  }

  // "phrase: " + cause.Text(); the cause stays reachable.
  static Error Wrap(std::string_view phrase, Error cause);

  // A node whose text is given explicitly, with an optional cause.
  static Error WithCause(std::string text, Error cause);

  // A typed node: its text, a payload searchable with Find<P>(), and an
  // optional cause (the payload type decides what its text is).
  template <class P>
  static Error Typed(std::string text, P payload, std::optional<Error> cause = std::nullopt) {
    return Error(std::make_shared<const Node>(
        Node{std::move(text), cause ? cause->node_ : nullptr, std::any(std::move(payload))}));
  }

  const std::string& Text() const { return node_->text; }
  // The next node of the chain, if any.
  std::optional<Error> Cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
  }

  // The first payload of type P along the chain, starting at this node.
  template <class P>
  const P* Find() const {
    for (const Node* n = node_.get(); n; n = n->cause.get()) {
      if (const P* p = std::any_cast<P>(&n->payload)) return p;
    }
    return nullptr;
  }
  template <class P>
  bool Has() const {
    return Find<P>() != nullptr;
  }

  // True when `other` (the same node, by identity) is on this chain.
  bool Is(const Error& other) const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
      if (n == other.node_.get()) return true;
    return false;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::any payload;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// A result: the value or the Error. It is std::expected<T, Error> with one
// difference: a result that is dropped does not compile (warnings about
// unused results are errors in this build). A deliberate drop is written
// `(void)call();  // why`.
template <class T>
class [[nodiscard]] Expected : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  constexpr Expected() = default;
  // From the plain form, as the monadic members of std::expected return it.
  constexpr Expected(Base b) : Base(std::move(b)) {}  // NOLINT(google-explicit-constructor)
};
using Status = Expected<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error::New(std::move(text))); }
template <class... A>
std::unexpected<Error> Failf(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected<Error>(Error::New(fmt::format(f, std::forward<A>(args)...)));
}
// Wraps the error of a failed result: return WrapFail("listing teams", r.error());
inline std::unexpected<Error> WrapFail(std::string_view phrase, Error cause) {
  return std::unexpected<Error>(Error::Wrap(phrase, std::move(cause)));
}

inline Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, {}}));
}
inline Error Error::Wrap(std::string_view phrase, Error cause) {
  std::string t;
  t.reserve(phrase.size() + 2 + cause.Text().size());
  t.append(phrase).append(": ").append(cause.Text());
  return Error(std::make_shared<const Node>(Node{std::move(t), std::move(cause.node_), {}}));
}
inline Error Error::WithCause(std::string text, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(cause.node_), {}}));
}

}  // namespace zrk
