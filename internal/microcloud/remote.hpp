#pragma once
// Running commands on site hosts: the Runner interface, the SSH runner (the
// command goes to a remote "bash -s" on standard input), the prefixer that
// labels each host's output lines, and the fan-out over all nodes. A command
// is a RemoteCommand (remote_command.hpp), the one way one is made.

#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/process/process.hpp"
#include "internal/microcloud/inventory.hpp"
#include "internal/microcloud/remote_command.hpp"

namespace zrk::microcloud {

class Runner {
 public:
  virtual ~Runner() = default;
  // Standard output, unlabelled and untrimmed (also on failure); standard
  // error goes labelled to the progress stream.
  virtual Expected<std::string> Output(const Context& ctx, const Node& node, const RemoteCommand& command,
                                       std::string* partial = nullptr) = 0;
  // Both streams, interleaved and labelled, to the progress stream.
  virtual Status Run(const Context& ctx, const Node& node, const RemoteCommand& command) = 0;
};

// Labels every line with "  [name] ", the name shown as ShowControls shows
// it; one lock per runner keeps lines of concurrent hosts whole. Write takes
// a byte stream and cuts it as the process layer cuts output
// (process::LineSplitter: a line longer than 64 KiB goes in pieces of 64 KiB);
// Flush shows a last partial line. Line shows one line.
class LinePrefixer {
 public:
  LinePrefixer(std::string_view name, std::ostream& out, std::mutex& mu);
  LinePrefixer(const LinePrefixer&) = delete;
  LinePrefixer& operator=(const LinePrefixer&) = delete;
  void Write(std::string_view bytes) { split_.Feed(bytes); }
  void Flush() { split_.Finish(); }
  void Line(std::string_view line);

 private:
  std::string prefix_;
  std::ostream& out_;
  std::mutex& mu_;
  process::LineSplitter split_;
};

class SSHRunner final : public Runner {
 public:
  SSHRunner(std::string user, std::ostream& out) : User(std::move(user)), Out(out) {}
  std::string User;
  std::ostream& Out;

  // "ssh", the options, user@address, "bash", "-s".
  std::vector<std::string> Argv(const Node& node) const;
  Expected<std::string> Output(const Context& ctx, const Node& node, const RemoteCommand& command,
                               std::string* partial = nullptr) override;
  Status Run(const Context& ctx, const Node& node, const RemoteCommand& command) override;

 private:
  std::mutex mu_;
};

// Runs action(i, node) for every node at once and waits for all; the errors
// of failed nodes are joined with newlines in node order.
Status forEachNode(const std::vector<Node>& nodes, const std::function<Status(std::size_t, const Node&)>& action);

// The non-empty lines of a text, trimmed; a trailing "\r" is dropped.
std::vector<std::string> lines(std::string_view text);

}  // namespace zrk::microcloud
