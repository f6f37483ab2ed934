// The program's entry: runs the command line through the root command; any
// failure (already reported on standard error) gives the exit status 1.

#include <csignal>

#include "cmd/root.hpp"
#include "core/base/context.hpp"

int main(int argc, char** argv) {
  // A closed standard output is a write error of the command, not a silent
  // end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  const zrk::Context ctx = zrk::Context::Background().WithCancel();
  zrk::CancelOnInterrupt(ctx);

  zrk::cli::Args args(argv + 1, argv + argc);
  return zrk::cmd::Execute(args, ctx) ? 0 : 1;
}
