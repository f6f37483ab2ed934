/*
 * Sends each command to a node as the standard input of a remote bash over ssh, and relays the
 * output line by line under the node's name. Output keeps standard output for its caller and
 * labels only standard error, while Run labels both. Each call makes its own prefixer, but calls
 * on one runner share its mutex, so nodes worked on at once through forEachNode do not mix their
 * lines.
 */
#include "internal/microcloud/remote.hpp"

#include <ostream>
#include <thread>

#include "core/base/strings.hpp"
#include "core/process/process.hpp"

namespace zrk::microcloud {

LinePrefixer::LinePrefixer(std::string_view name, std::ostream& out, std::mutex& mu)
    : prefix_("  [" + ShowControls(name) + "] "), out_(out), mu_(mu), split_([this](std::string_view l) { Line(l); }) {}

void LinePrefixer::Line(std::string_view line) {
  // The line is put together before the lock is taken, so the lock covers a single write and the
  // flush.
  std::string whole = prefix_;
  whole.append(line).push_back('\n');
  std::lock_guard lock(mu_);
  out_.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out_.flush();
}

// BatchMode makes ssh fail instead of asking for a password, which would hold up the whole
// fan-out. The command text is not among these arguments; it travels in stdinText.
std::vector<std::string> SSHRunner::Argv(const Node& node) const {
  return {"ssh",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=accept-new",
          "-o",
          "ConnectTimeout=15",
          "-o",
          "ServerAliveInterval=30",
          User + "@" + node.ManagementAddress,
          "bash",
          "-s"};
}

Expected<std::string> SSHRunner::Output(const Context& ctx, const Node& node, const RemoteCommand& command,
                                        std::string* partial) {
  auto argv = Argv(node);
  LinePrefixer px(node.Name, Out, mu_);
  process::Command c{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  c.stdinText = command.Text();
  c.out = process::Output::Capture();
  c.err = process::Output::Lines([&](std::string_view line) { px.Line(line); });
  auto r = process::Run(ctx, c);
  if (!r) {
    // Set only when the process ran and exited with an error; after other failures the caller's
    // string stays as it was.
    if (partial)
      if (const auto* ex = r.error().Find<process::ExitError>()) *partial = ex->result.out;
    return WrapFail(node.Name, r.error());
  }
  return r->out;
}

Status SSHRunner::Run(const Context& ctx, const Node& node, const RemoteCommand& command) {
  auto argv = Argv(node);
  LinePrefixer px(node.Name, Out, mu_);
  process::Command c{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  c.stdinText = command.Text();
  c.out = process::Output::Lines([&](std::string_view line) { px.Line(line); });
  c.err = process::Output::ToStdout();
  auto r = process::Run(ctx, c);
  if (!r) return WrapFail(node.Name, r.error());
  return {};
}

Status forEachNode(const std::vector<Node>& nodes, const std::function<Status(std::size_t, const Node&)>& action) {
  std::vector<Status> results(nodes.size());
  {
    // Each task writes only its own slot of results, so no lock is needed. The jthreads join when
    // this block ends, and only then may the slots be read.
    std::vector<std::jthread> tasks;
    tasks.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
      tasks.emplace_back([&, i] {
        try {
          results[i] = action(i, nodes[i]);
        } catch (const std::exception& e) {
          // An exception leaving a thread's function would end the program, so it becomes that
          // node's failure.
          results[i] = Failf("{}: {}", nodes[i].Name, e.what());
        }
      });
  }
  std::string text;
  std::optional<Error> first;
  for (auto& r : results) {
    if (r) continue;
    // The joined error can carry one cause, which is the first failure in node order, not in time.
    if (!first) first = r.error();
    if (!text.empty()) text += "\n";
    text += r.error().Text();
  }
  if (!first) return {};
  return Fail(Error::WithCause(text, *first));
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    // A line of more than 65536 bytes ends the scan; the lines before it are returned.
    if (line.size() > 64 * 1024) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto t = TrimSpace(line); !t.empty()) out.emplace_back(t);
    start = nl + 1;
  }
  return out;
}

}  // namespace zrk::microcloud
