#pragma once
// Where the formatter writes, and what it knows about the terminal.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk::output {

// A byte stream that reports its write failures.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `data`, or fails with the cause ("broken pipe").
  virtual Status Write(std::string_view data) = 0;
};

// A file descriptor written with write(2); interrupted writes are resumed.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;

 private:
  int fd_;
};

// Collects everything written; never fails.
class StringSink final : public Sink {
 public:
  Status Write(std::string_view data) override {
    text.append(data);
    return {};
  }
  std::string text;
};

// The process's standard output and standard error, written with write(2)
// after flushing what std::cout/stdout (std::cerr/stderr) still hold.
Sink& Stdout();
Sink& Stderr();

// Facts about the stream that results go to.
struct Terminal {
  bool isTerminal = false;
  int width = 80;  // columns
};

// Whether `fd` is a terminal and its width: 80 when it is not a terminal,
// when the width cannot be read or when it is below 1.
Terminal ProbeTerminal(int fd);

}  // namespace zrk::output
