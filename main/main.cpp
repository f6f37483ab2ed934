// The program's entry: runs the command line through the root command; any
// failure (already reported on standard error) gives the exit status 1.

#include <csignal>
#include <cstdio>
#include <exception>

#include "cmd/root.hpp"
#include "core/base/context.hpp"

int main(int argc, char** argv) {
  // A closed standard output is a write error of the command, not a silent
  // end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Failures are values; this is the last guard, so that no input can abort
  // the program.
  try {
    const zrk::Context ctx = zrk::Context::Background().WithCancel();
    zrk::CancelOnInterrupt(ctx);

    zrk::cli::Args args(argv + 1, argv + argc);
    return zrk::cmd::Execute(args, ctx) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: internal error: unknown exception\n");
  }
  return 1;
}
