/*
 * Formats log records and hands them to a replaceable sink, standard error by default. Log builds
 * the whole record first, while LogPieces sends the head and then each piece as the caller gives
 * it. Both check the level without the lock, then hold mu_ while they call the clock and the sink.
 * Records from several threads therefore do not mix, and a sink, clock or `write` callback must
 * not log to the same logger, which would deadlock.
 */
#include "core/base/log.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <unistd.h>

#include "core/base/gostr.hpp"

namespace zrk::log {

namespace {

void WriteStderr(std::string_view rec) {
  while (!rec.empty()) {
    // write() may take only part of the record, so the loop goes on with the rest. An interrupted
    // call is retried; on another error the rest of the record is dropped.
    ssize_t n = ::write(STDERR_FILENO, rec.data(), rec.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rec.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AppendString(std::string& out, std::string_view s) {
  if (NeedsQuoting(s))
    out += gostr::Quote(s);
  else
    out += s;
}

}  // namespace

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached for a value cast to Level that matches no enumerator.
  return "INFO";
}

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      // A blank or "=" would blur where a pair ends, and a quote would look like the start of a
      // quoted value. A backslash alone does not force quoting.
      if (c == ' ' || c == '=' || c == '"' || !gostr::IsPrint(c)) return true;
      s.remove_prefix(1);
      continue;
    }
    auto d = gostr::DecodeRune(s);
    if ((d.rune == gostr::kRuneError && d.width == 1) || !gostr::IsPrint(d.rune)) return true;
    s.remove_prefix(d.width);
  }
  return false;
}

void Value::AppendTo(std::string& out) const {
  switch (kind_) {
    case Kind::String:
      AppendString(out, str_);
      break;
    case Kind::Int:
      out += fmt::format("{}", int_);
      break;
    case Kind::Uint:
      out += fmt::format("{}", uint_);
      break;
    case Kind::Bool:
      out += bool_ ? "true" : "false";
      break;
    case Kind::Time:
      out += time_.FormatMillis();
      break;
    case Kind::Duration:
      out += gostr::Duration(dur_);
      break;
  }
}

namespace {

// "2024/03/01 12:30:05 DEBUG ": what every record starts with.
std::string recordHead(const Time& t, Level level) {
  auto f = t.Civil();
  std::string out =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", f.year, f.month, f.day, f.hour, f.minute, f.second);
  out += LevelName(level);
  out.push_back(' ');
  return out;
}

}  // namespace

std::string FormatRecord(const Time& t, Level level, std::string_view msg, Attrs attrs) {
  std::string out = recordHead(t, level);
  out += msg;
  for (const Attr& a : attrs) {
    out.push_back(' ');
    AppendString(out, a.key);
    out.push_back('=');
    a.value.AppendTo(out);
  }
  // A message that already ends in a newline, with no attributes after it, gets no second one.
  if (out.back() != '\n') out.push_back('\n');
  return out;
}

Logger::Logger() : Logger(nullptr, nullptr) {}

Logger::Logger(Sink sink, Clock clock) {
  SetSink(std::move(sink));
  SetClock(std::move(clock));
}

void Logger::SetSink(Sink sink) {
  std::lock_guard lk(mu_);
  // sink_ is thus never left empty, and the logging calls use it without a check.
  sink_ = sink ? std::move(sink) : Sink(WriteStderr);
}

void Logger::SetClock(Clock clock) {
  std::lock_guard lk(mu_);
  clock_ = clock ? std::move(clock) : Clock(Time::Now);
}

void Logger::Log(Level level, std::string_view msg, Attrs attrs) {
  if (!Enabled(level)) return;
  std::lock_guard lk(mu_);
  sink_(FormatRecord(clock_(), level, msg, attrs));
}

void Logger::LogPieces(Level level, const std::function<void(const PieceWriter&)>& write) {
  if (!Enabled(level)) return;
  std::lock_guard lk(mu_);
  sink_(recordHead(clock_(), level));
  // Follows the last non-empty piece. It starts false so that a record without pieces still gets
  // its line break.
  bool ended = false;
  write([&](std::string_view piece) {
    if (piece.empty()) return;
    sink_(piece);
    ended = piece.back() == '\n';
  });
  if (!ended) sink_("\n");
}

Logger& Default() {
  // Never destroyed: threads still running at exit may log.
  static Logger* logger = new Logger;
  return *logger;
}

}  // namespace zrk::log
