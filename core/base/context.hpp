#pragma once
// Deadline and cancellation for one invocation, passed to every network call
// and wait. Copies share state; a derived context ends when its parent ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/error.hpp"

namespace zrk {

// Payloads of the two ways a context ends; find them with Error::Has<...>().
struct ContextCanceled {};
struct DeadlineExceeded {};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never ends by itself.
  static Context Background();

  // Derived contexts.
  Context WithCancel() const;
  Context WithTimeout(Clock::duration d) const;
  Context WithDeadline(Clock::time_point t) const;

  // Ends this context (and its descendants) with "context canceled".
  void Cancel() const;

  // Has it ended (cancelled, deadline passed, or an ancestor ended)?
  bool Done() const;
  // "context canceled" / "context deadline exceeded", or nothing while live.
  std::optional<Error> Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // Waits for `d`, returning early when the context ends. Returns the
  // context's error when it ended, success when the time passed.
  Status Sleep(Clock::duration d) const;
  // Runs `fn` once when the context is cancelled, directly or through an
  // ancestor (at once if it already has ended). Deadlines are not timers:
  // they are seen by Done(), Err() and Sleep(); a waiter with its own clock
  // bounds its wait by Deadline(). The id can be passed to RemoveCallback.
  std::uint64_t OnDone(std::function<void()> fn) const;
  void RemoveCallback(std::uint64_t id) const;

  // The shared error values.
  static Error CanceledError();
  static Error DeadlineError();

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// The longest time-out or wait the program takes from the environment, a
// flag or a server: a century, far below the point where the clock's
// nanosecond arithmetic would overflow.
inline constexpr std::chrono::seconds kMaxDuration{100LL * 365 * 24 * 3600};

// Seconds held to [0, kMaxDuration].
constexpr std::chrono::seconds ClampSeconds(std::int64_t seconds) {
  return std::chrono::seconds(seconds < 0 ? 0 : seconds > kMaxDuration.count() ? kMaxDuration.count() : seconds);
}

// t + d, saturating at the clock's ends instead of overflowing.
Context::Clock::time_point AddClamped(Context::Clock::time_point t, Context::Clock::duration d);

}  // namespace zrk
