#pragma once
// The process-wide structured logger. One record per line on standard error:
//
//   2024/03/01 12:30:05 DEBUG token exchange denied client_id=abc status=403
//
// date and local time, level, the message as given, then key=value pairs. A
// string value (or key) is double-quoted with escapes when it is empty or
// holds a blank, "=", a double quote or a non-printable character. Integers
// and booleans are written plainly, times as RFC 3339 with milliseconds,
// durations as "1m30s", errors by their text (quoted like strings).
//
// Never pass secrets: no tokens, passwords, client secrets, authorization
// headers or request/response bodies. The logger cannot tell a secret from
// any other string, so the caller must keep them out of messages and values.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/time.hpp"

namespace zrk::log {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level l);

// One attribute value. It refers to the caller's strings: build it only as an
// argument of a logging call.
class Value {
 public:
  Value(const char* s) : kind_(Kind::String), str_(s ? s : "") {}
  Value(std::string_view s) : kind_(Kind::String), str_(s) {}
  Value(const std::string& s) : kind_(Kind::String), str_(s) {}
  Value(const ::zrk::Error& e) : kind_(Kind::String), str_(e.Text()) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T v) : kind_(Kind::Int), int_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T v) : kind_(Kind::Uint), uint_(v) {}
  template <std::same_as<bool> B>
  Value(B v) : kind_(Kind::Bool), bool_(v) {}
  Value(const Time& t) : kind_(Kind::Time), time_(t) {}
  template <class R, class P>
  Value(std::chrono::duration<R, P> d)
      : kind_(Kind::Duration), dur_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}

  // Appends the value's text form to `out`.
  void AppendTo(std::string& out) const;

 private:
  enum class Kind { String, Int, Uint, Bool, Time, Duration } kind_;
  std::string_view str_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  bool bool_ = false;
  Time time_;
  std::chrono::nanoseconds dur_{};
};

struct Attr {
  Attr(std::string_view k, Value v) : key(k), value(v) {}
  std::string_view key;
  Value value;
};

using Attrs = std::initializer_list<Attr>;

// True when `s` must be written quoted as a key or string value.
bool NeedsQuoting(std::string_view s);

// The full record for time `t`, ending in a newline.
std::string FormatRecord(const Time& t, Level level, std::string_view msg, Attrs attrs = {});

// Takes each piece of a record written in pieces (Logger::LogPieces).
using PieceWriter = std::function<void(std::string_view piece)>;

class Logger {
 public:
  // Receives whole records, one call each; a record written in pieces comes
  // as calls in a row, the last one ending with its line break.
  using Sink = std::function<void(std::string_view record)>;
  using Clock = std::function<Time()>;

  // Standard error, Time::Now, level Info.
  Logger();
  Logger(Sink sink, Clock clock);

  void SetLevel(Level l) { level_.store(static_cast<int>(l), std::memory_order_relaxed); }
  Level GetLevel() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  bool Enabled(Level l) const { return static_cast<int>(l) >= level_.load(std::memory_order_relaxed); }

  // An empty sink or clock restores the default one.
  void SetSink(Sink sink);
  void SetClock(Clock clock);

  void Log(Level level, std::string_view msg, Attrs attrs = {});
  // One record whose message `write` gives piece by piece to the function
  // it gets, each piece sent on as it comes: a long text (a server's answer
  // under --verbose) is written without a copy of it in memory. No other
  // record comes between the pieces.
  void LogPieces(Level level, const std::function<void(const PieceWriter&)>& write);
  void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::Debug, msg, attrs); }
  void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::Info, msg, attrs); }
  void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::Warn, msg, attrs); }
  void Error(std::string_view msg, Attrs attrs = {}) { Log(Level::Error, msg, attrs); }

 private:
  std::atomic<int> level_{static_cast<int>(Level::Info)};
  std::mutex mu_;
  Sink sink_;
  Clock clock_;
};

// The process-wide logger.
Logger& Default();

inline void SetLevel(Level l) { Default().SetLevel(l); }
inline Level GetLevel() { return Default().GetLevel(); }
inline bool Enabled(Level l) { return Default().Enabled(l); }
inline void Debug(std::string_view msg, Attrs attrs = {}) { Default().Log(Level::Debug, msg, attrs); }
inline void Info(std::string_view msg, Attrs attrs = {}) { Default().Log(Level::Info, msg, attrs); }
inline void Warn(std::string_view msg, Attrs attrs = {}) { Default().Log(Level::Warn, msg, attrs); }
inline void Error(std::string_view msg, Attrs attrs = {}) { Default().Log(Level::Error, msg, attrs); }
inline void DebugPieces(const std::function<void(const PieceWriter&)>& write) {
  Default().LogPieces(Level::Debug, write);
}

}  // namespace zrk::log
