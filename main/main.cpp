// The program's entry: runs the command line through the root command; any
// failure (already reported on standard error) gives the exit status 1, and
// a command ended by SIGTERM or SIGHUP gives 128 + its number. Ctrl-C ends
// the command as a failure (status 1), as it always has. A command whose
// output found its reader gone ends killed by SIGPIPE, as other programs do.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include "cmd/root.hpp"
#include "core/base/signals.hpp"
#ifdef ZRK_TEST_GRANT_DEADLINE_MS
#include "sdk/auth/auth.hpp"
#endif

namespace {

// Descriptors 0, 1 and 2 are the standard streams whatever the program opens
// later: a closed one is taken by /dev/null now, before anything else could
// get its number (a pipe read as standard input, a file written as output).
// Read-only, so that input reads as empty and output still fails to write,
// as it would have when closed.
void OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number, which is fd: the ones below are open by now.
    (void)::open("/dev/null", O_RDONLY);
  }
}

// After the command has wound down: the same end as a program with SIGPIPE
// at its default, so that a shell sees 141 and a parent a death by SIGPIPE.
[[noreturn]] void EndByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  (void)pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  (void)std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

}  // namespace

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  // Blocks of a megabyte and more (a long settings text and its copies) go
  // back to the system when freed: with the threshold left to grow, copies
  // of a few tens of megabytes stay in the heap after use.
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A closed socket or a child's pipe is a write error of the command, not a
  // silent end of the process; standard streams whose reader has gone end
  // it once the command has wound down (EndByBrokenPipe).
  std::signal(SIGPIPE, SIG_IGN);

  // Failures are values; this is the last guard, so that no input can abort
  // the program.
  try {
    const zrk::Context ctx = zrk::Context::Background().WithCancel();
    zrk::CancelOnSignals(ctx);
#ifdef ZRK_TEST_GRANT_DEADLINE_MS
    // The end-to-end tests' program waits out an unanswered grant sooner.
    zrk::auth::SetGrantDeadlineForTesting(std::chrono::milliseconds(ZRK_TEST_GRANT_DEADLINE_MS));
#endif

    zrk::cli::Args args(argv + 1, argv + argc);
    const zrk::Status st = zrk::cmd::Execute(args, ctx);
    if (int sig = zrk::ReceivedSignal(); sig != 0 && sig != SIGINT) return 128 + sig;
    if (!st && st.error().Has<zrk::ReaderGone>()) EndByBrokenPipe();
    return st ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: internal error: unknown exception\n");
  }
  return 1;
}
