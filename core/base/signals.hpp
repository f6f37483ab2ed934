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
// undoing first what the live AbortGuard values hold. Call once, from the
// entry; the entry then exits with 128 + ReceivedSignal().
void CancelOnSignals(const Context& ctx);

// The first signal CancelOnSignals caught, or 0.
int ReceivedSignal();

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

// Runs what the live AbortGuard values hold; async-signal-safe. For tests
// and for the repeated signal.
void RunAbortGuards();

}  // namespace zrk
