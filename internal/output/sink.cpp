/*
 * Sends text to a file descriptor through one write loop, which the two standard streams share
 * after flushing their library buffers. A failure comes back as a Status holding the system's
 * cause. The terminal probe stands apart and writes nothing.
 */
#include "internal/output/sink.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/base/signals.hpp"
#include "core/file/file.hpp"

namespace zrk::output {

namespace {

using file::ErrnoText;

// A standard stream: what other code left in the stdio and iostream buffers
// goes out first, so that the order of the output is kept.
class StdSink final : public Sink {
 public:
  StdSink(int fd, std::ostream& os, std::FILE* file) : fd_(fd), os_(os), file_(file) {}
  Status Write(std::string_view data) override {
    os_.flush();
    std::fflush(file_);
    return fd_.Write(data);
  }

 private:
  FdSink fd_;
  std::ostream& os_;
  std::FILE* file_;
};

}  // namespace

Status FdSink::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // Reached only while SIGPIPE does not end the process; the ReaderGone type lets callers tell
      // a closed reader from other failures.
      if (err == EPIPE && (fd_ == STDOUT_FILENO || fd_ == STDERR_FILENO))
        return Fail(Error::Typed(ErrnoText(err), ReaderGone{}));
      return Fail(ErrnoText(err));
    }
    // Zero would leave data unchanged and the loop endless.
    if (n == 0) return Fail("short write");
    // With 4 of 10 bytes taken, the next pass writes the last 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Sink& Stdout() {
  static StdSink s(STDOUT_FILENO, std::cout, stdout);
  return s;
}

Sink& Stderr() {
  static StdSink s(STDERR_FILENO, std::cerr, stderr);
  return s;
}

Terminal ProbeTerminal(int fd) {
  Terminal t;
  if (!::isatty(fd)) return t;
  t.isTerminal = true;
  winsize ws{};
  // On failure or 0 columns, isTerminal stays true with the default width.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 1) t.width = ws.ws_col;
  return t;
}

}  // namespace zrk::output
