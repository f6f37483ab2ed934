#pragma once
// Runs the built zrk program with a home directory of the test's own and
// collects what it prints.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd::testutil {

// The program the tests start: the build's, or ZRK_TEST_BINARY when it is
// set (the same program placed elsewhere, as a clone's build would be).
inline const std::string& ZrkBinary() {
  static const std::string path = [] {
    const char* placed = std::getenv("ZRK_TEST_BINARY");
    return std::string(placed && *placed ? placed : ZRK_BINARY);
  }();
  return path;
}

struct Result {
  int status = -1;  // exit status; -1 when killed
  int signal = 0;   // the signal that killed it, or 0
  std::string out, err;
};

// Standard output: a pipe read by the test, closed, a pipe whose reader has
// gone, or /dev/full.
enum class Stdout { Pipe, Closed, BrokenPipe, Full };

struct RunOptions {
  std::vector<std::string> env{};  // "NAME=value" added to HOME and PATH
                                   // (replacing them); "NAME" removes one
  Stdout stdoutMode = Stdout::Pipe;
  bool stderrGone = false;  // standard error a pipe whose reader has gone
  // Standard input: this text, then its end (at once when empty); none:
  // /dev/null.
  std::optional<std::string> input{};
  std::string binary = ZrkBinary();  // the program to run
  bool closeStdin = false;           // standard input closed (<&-), over `input`
  bool otherUser = false;            // run as testkit::kOtherUid, not as the test's user
};

// HOME, PATH and the sanitizer's options, then `extra`: a variable given
// again replaces the default (PATH with fake programs first, HOME unset with
// "HOME" alone).
inline std::vector<std::string> mergedEnv(const std::string& home, const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=1"};
  for (const auto& kv : extra) {
    const std::string name = kv.substr(0, kv.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (kv.find('=') != std::string::npos) env.push_back(kv);
  }
  return env;
}

inline Result runZrk(const std::string& home, const std::vector<std::string>& args, const RunOptions& opts = {}) {
  // Close-on-exec: a run started by another thread at the same moment must
  // not inherit these pipes (its child would hold our output open).
  int inp[2], outp[2], errp[2];
  if (::pipe2(inp, O_CLOEXEC) != 0 || ::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) return {};
  if (opts.stdoutMode == Stdout::BrokenPipe) ::close(outp[0]);
  if (opts.stderrGone) ::close(errp[0]);
  const int full = opts.stdoutMode == Stdout::Full ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;

  const std::vector<std::string> env = mergedEnv(home, opts.env);
  std::string binary = opts.binary;
  if (opts.otherUser) {
    std::string whyNot;
    binary = testkit::ProgramForOtherUser(opts.binary, whyNot);
    if (binary.empty())
      return {.status = -1, .out = "", .err = "cannot run " + opts.binary + " as uid 65534: " + whyNot};
  }

  // Everything the child needs is made before fork: the parent may have
  // threads (one of which may hold the allocator's lock), and the child only
  // calls async-signal-safe functions.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (opts.stdoutMode == Stdout::Closed) {
      ::close(STDOUT_FILENO);
    } else if (opts.stdoutMode == Stdout::Full) {
      ::dup2(full, STDOUT_FILENO);
    } else {
      ::dup2(outp[1], STDOUT_FILENO);
    }
    ::dup2(errp[1], STDERR_FILENO);
    if (opts.closeStdin) {
      ::close(STDIN_FILENO);
    } else if (opts.input) {
      ::dup2(inp[0], STDIN_FILENO);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, STDIN_FILENO);
      if (devnull > 2) ::close(devnull);
    }
    if (opts.otherUser && !testkit::BecomeOtherUser()) ::_exit(126);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inp[0]);
  ::close(outp[1]);
  ::close(errp[1]);
  if (full >= 0) ::close(full);
  // The texts are short: the pipe takes them whole before the program reads.
  if (opts.input && !opts.input->empty()) {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(inp[1], opts.input->data(), opts.input->size());
  }
  ::close(inp[1]);

  Result r;
  std::vector<pollfd> fds;
  if (opts.stdoutMode != Stdout::BrokenPipe) fds.push_back({outp[0], POLLIN, 0});
  if (!opts.stderrGone) fds.push_back({errp[0], POLLIN, 0});
  while (!fds.empty()) {
    // Long enough for a command that waits half a minute without output; a
    // program that hangs is then killed rather than waited for.
    if (::poll(fds.data(), fds.size(), 90000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (fds[i].fd == errp[0] ? r.err : r.out).append(buf, static_cast<std::size_t>(n));
        ++i;
      } else {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
  return r;
}

// A run started without waiting for it, for runs side by side and runs
// killed part way. Output goes to files, so that no pipe fills up.
class StartedZrk {
 public:
  StartedZrk(const std::string& home, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {}, const std::string& binary = ZrkBinary(),
             bool otherUser = false)
      : out_(testkit::TempDir("zrk-run")) {
    // Everything the child needs is made before fork: the parent may have
    // threads, and the child only calls async-signal-safe functions.
    const std::vector<std::string> env = mergedEnv(home, extraEnv);
    const std::string outPath = (out_.Path() / "out").string(), errPath = (out_.Path() / "err").string();
    std::string program = binary;
    if (otherUser) {
      std::string whyNot;
      program = testkit::ProgramForOtherUser(binary, whyNot);
      if (program.empty()) {
        testkit::WriteText(errPath, "cannot run " + binary + " as uid 65534: " + whyNot);
        return;
      }
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (otherUser && !testkit::BecomeOtherUser()) ::_exit(126);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  StartedZrk(const StartedZrk&) = delete;
  StartedZrk& operator=(const StartedZrk&) = delete;
  ~StartedZrk() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();  // reaped
    }
  }

  pid_t Pid() const { return pid_; }
  // What the run has written to standard output so far.
  std::string OutSoFar() const { return testkit::ReadText(out_.Path() / "out"); }
  // And to standard error.
  std::string ErrSoFar() const { return testkit::ReadText(out_.Path() / "err"); }
  void Kill() const { Signal(SIGKILL); }
  void Signal(int sig) const {
    if (pid_ > 0 && !waited_) ::kill(pid_, sig);
  }
  // Waits for the end; status -1 when killed by a signal.
  Result Wait() {
    Result r;
    if (pid_ <= 0) {
      r.err = testkit::ReadText(out_.Path() / "err");  // why it did not start
      return r;
    }
    if (!waited_) {
      int ws = 0;
      ::waitpid(pid_, &ws, 0);
      status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
      waited_ = true;
    }
    r.status = status_;
    r.out = testkit::ReadText(out_.Path() / "out");
    r.err = testkit::ReadText(out_.Path() / "err");
    return r;
  }

 private:
  testkit::TempDir out_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

// Waits (bounded) until `cond` holds: for a fake program to announce the
// point the test acts at. The bound only keeps a broken build from hanging.
inline bool Eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The process runs (exists and is not a zombie).
inline bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

using testkit::ReadText;
using testkit::TempHome;
using testkit::WriteText;

}  // namespace zrk::cmd::testutil
