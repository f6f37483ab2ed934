#pragma once
// How the program ends when it is told to: SIGINT, SIGTERM and SIGHUP end the
// root context, so that the command winds down through it; what must go even
// when a second signal ends the process at once is held by AbortGuard values.

#include <string>

#include "core/base/context.hpp"

struct termios;

namespace zrk {

// Cancels `ctx` on the first SIGINT, SIGTERM or SIGHUP (Ctrl-C, a kill, a
// closed terminal), so that the command winds down through its context: its
// children are stopped and waited for, its files removed, the terminal put
// back. A second such signal ends the process at once with 128 + its number,
// undoing first what the live AbortGuard values hold (while a SignalHold
// lives, only once the last one is released). Call once, from the entry; the
// entry then exits with 128 + ReceivedSignal().
void CancelOnSignals(const Context& ctx);

// The first signal CancelOnSignals caught, or 0.
int ReceivedSignal();

// Payload of a failed write to standard output or standard error whose
// reader has gone (EPIPE). SIGPIPE is ignored, so that a socket or a child's
// pipe that closes is an error of its own; a command that fails with this
// ends as a program that leaves SIGPIPE at its default would: without an
// error line, killed by SIGPIPE.
struct ReaderGone {};

// What must be undone even when a repeated signal ends the process at once,
// held while the value lives: a child to kill (named by its pidfd, which
// cannot name another process), a file to remove (a secret file above all),
// a directory to remove once its files are gone, or a terminal's settings to
// put back. The ordinary way out is the owner's own cleanup; this is the
// last resort. A few are held at once; one beyond them is not held.
class AbortGuard {
 public:
  static AbortGuard KillProcess(int pidfd);
  static AbortGuard RemoveFile(const std::string& path);
  static AbortGuard RemoveDir(const std::string& path);
  static AbortGuard RestoreTerminal(int fd, const ::termios& saved);

  AbortGuard() = default;
  AbortGuard(AbortGuard&& o) noexcept : slot_(o.slot_) { o.slot_ = -1; }
  AbortGuard& operator=(AbortGuard&& o) noexcept;
  AbortGuard(const AbortGuard&) = delete;
  AbortGuard& operator=(const AbortGuard&) = delete;
  ~AbortGuard() { Release(); }
  // Stops holding it (the owner has undone it itself).
  void Release();
  bool Held() const { return slot_ >= 0; }

 private:
  explicit AbortGuard(int slot) : slot_(slot) {}
  int slot_ = -1;
};

// Work that must finish once begun, whatever signal comes: a token grant
// sent (the identity provider answers it once: cut short, the sign-in is
// lost) and the store of its answer. The holder ends its other waits with the
// context as usual. While a hold lives, a second signal does not end the
// process at once: it is remembered and ends it, as it would have, when the
// last hold is released; a third ends it at once all the same. When the
// first signal comes while a hold lives and it still lives a second later,
// `notice` goes to standard error, once, so that the user knows why the
// program has not stopped yet.
class SignalHold {
 public:
  explicit SignalHold(std::string notice);
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// Runs what the live AbortGuard values hold; async-signal-safe. For tests
// and for the repeated signal.
void RunAbortGuards();

}  // namespace zrk
