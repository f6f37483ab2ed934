#pragma once
// Running outside programs: the one way this program starts another process.
//
// A command is an argument vector, never a shell string. Its environment is
// the inherited one or an empty one, changed by set/unset lists; its standard
// input is a text or empty; each output stream is passed through, discarded,
// captured up to a bound, or handed to a callback line by line (a line longer
// than LineSplitter::kMaxLine in pieces of that size). The run ends
// with the process: a non-zero exit is an error reading "exit status N"
// ("signal: killed" for a signal) carrying an `ExitError` payload with the
// captured output. When the context ends first, the process gets SIGTERM,
// then SIGKILL after the grace period, and the run fails with the context's
// error.
//
// A live child is also held by an AbortGuard, so that a second signal that
// ends this program at once (see CancelOnSignals) kills it rather than
// leave it running.
//
// Thread safety: Run keeps no global state of its own and may be called from
// several threads at once (one process per call). Every descriptor it opens is
// close-on-exec, and the child closes all descriptors above 2, so no process
// inherits another's pipes. Callbacks run on the calling thread. The
// inherited environment and PATH are read at each call, so no thread may
// change the environment (setenv) while others run commands.
//
//   process::Command c{.program = "multipass", .args = {"list", "--format", "json"}};
//   auto r = process::Run(ctx, c);            // stdout captured, stderr passed through
//   if (!r) return WrapFail("listing multipass instances", r.error());
//   use(r->out);

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::process {

// Where one output stream of the child goes.
struct Output {
  enum class Kind {
    kInherit,   // this program's own descriptor (the terminal, usually)
    kDiscard,   // /dev/null
    kCapture,   // kept in Result (first `limit` bytes; the rest is read and dropped)
    kLines,     // each line (without its "\n") given to `onLine` as LineSplitter cuts it
    kToStdout,  // stderr only: the same pipe as stdout, so both interleave in order
  };
  Kind kind = Kind::kCapture;
  std::size_t limit = kDefaultLimit;
  std::function<void(std::string_view)> onLine{};

  static constexpr std::size_t kDefaultLimit = 4u << 20;

  static Output Inherit() { return {Kind::kInherit, 0, {}}; }
  static Output Discard() { return {Kind::kDiscard, 0, {}}; }
  static Output Capture(std::size_t limit = kDefaultLimit) { return {Kind::kCapture, limit, {}}; }
  static Output Lines(std::function<void(std::string_view)> fn) { return {Kind::kLines, 0, std::move(fn)}; }
  static Output ToStdout() { return {Kind::kToStdout, 0, {}}; }
};

// Cuts a byte stream into lines, each handed on without its "\n"; a last
// partial line too, at Finish. A line longer than kMaxLine goes in pieces of
// kMaxLine bytes as it arrives, so at most kMaxLine bytes wait for a line
// break (a progress meter's "\r" or a binary shows, and memory stays bounded)
// and every byte is scanned once.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 64u << 10;

  explicit LineSplitter(std::function<void(std::string_view)> onLine) : onLine_(std::move(onLine)) {}
  void Feed(std::string_view bytes);
  void Finish();

 private:
  void give(std::string_view line) {
    if (onLine_) onLine_(line);
  }
  // Hands on the waiting start of a line with its `end`, without a copy
  // when nothing waits.
  void giveWith(std::string_view end) {
    if (partial_.empty()) return give(end);
    partial_.append(end);
    give(partial_);
    partial_.clear();
  }
  std::function<void(std::string_view)> onLine_;
  std::string partial_;  // the start of a line, at most kMaxLine bytes
};

struct Command {
  // A name without "/" is looked up in this program's PATH; a name with "/"
  // is used as it is. It is also the child's argv[0].
  std::string program{};
  std::vector<std::string> args{};

  // Environment: the inherited one (or none), then `unset` names removed,
  // then each "NAME=value" of `set` applied in order, replacing an earlier
  // variable of the same name.
  bool inheritEnv = true;
  std::vector<std::string> unset{};
  std::vector<std::string> set{};

  // Standard input: this text, or empty (/dev/null) when absent.
  std::optional<std::string> stdinText{};
  // Standard input of this program instead (for interactive programs).
  bool inheritStdin = false;

  Output out = Output::Capture();
  Output err = Output::Inherit();

  // Working directory of the child; this program's when absent.
  std::optional<std::string> dir{};

  // Between SIGTERM and SIGKILL once the context has ended.
  std::chrono::milliseconds killGrace{5000};
};

struct Result {
  int exitCode = 0;  // valid when signal == 0
  int signal = 0;    // the signal that ended the process, or 0
  std::string out;   // captured stdout (with kToStdout: stdout and stderr)
  std::string err;   // captured stderr
  bool outTruncated = false;
  bool errTruncated = false;

  bool Ok() const { return signal == 0 && exitCode == 0; }
  // "exit status 3", "signal: killed".
  std::string StatusText() const;
};

// Payload of a run whose process ended unsuccessfully; find it with
// err.Find<process::ExitError>() to read the captured output.
struct ExitError {
  Result result;
};

// Starts the command and waits for it. Fails when the program cannot be
// found ("exec: \"name\": executable file not found in $PATH") or started,
// when it ends with a non-zero status or a signal (ExitError payload), or
// when `ctx` ends first (the context's error; the process is stopped and
// reaped before returning).
Expected<Result> Run(const Context& ctx, const Command& cmd);

// The path PATH gives for `name` (an executable regular file), or the
// not-found error Run would report. A name holding "/" is checked as is.
Expected<std::string> LookPath(std::string_view name);

}  // namespace zrk::process
