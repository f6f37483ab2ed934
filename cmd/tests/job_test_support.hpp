/*
 * Each test registers replies with Answer, then calls Zrk, which forks the built binary through
 * runWithInput with the variables from Env and blocks until it has exited. The child finds its
 * profile and token in the files that SetUp wrote under the temporary home. Sent and Only then
 * read the fake server's record of requests, so they belong after the Zrk call they check.
 */
#pragma once
// The job, license, support-ticket and get-kubeconfig commands as the built
// program: a fresh home whose default profile is signed in and points at a
// loopback fake of the platform, answers typed on standard input, and the
// requests the program sent.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tests/run_zrk.hpp"
#include "cmd/tests/signin_support.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"

namespace zrk::cmd::jobtest {

// Runs the program with `input` on its standard input (closed at once when
// empty; /dev/null when none is given).
inline testutil::Result runWithInput(const std::string& home, const std::vector<std::string>& args,
                                     const std::vector<std::string>& extraEnv,
                                     const std::optional<std::string>& input) {
  int inp[2], outp[2], errp[2];
  if (::pipe(inp) != 0 || ::pipe(outp) != 0 || ::pipe(errp) != 0) return {};
  // The child gets this list alone, not the test process's environment; whatever else a test needs
  // must come through extraEnv.
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=1"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());

  pid_t pid = ::fork();
  if (pid == 0) {
    if (input) {
      ::dup2(inp[0], STDIN_FILENO);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, STDIN_FILENO);
      ::close(devnull);
    }
    ::dup2(outp[1], STDOUT_FILENO);
    ::dup2(errp[1], STDERR_FILENO);
    // A leftover copy of inp[1] in the child would keep its own standard input from ever reaching
    // end of file. Descriptors 0 to 2 are spared because they now are the standard streams.
    for (int fd : {inp[0], inp[1], outp[0], outp[1], errp[0], errp[1]})
      if (fd > 2) ::close(fd);
    // argv and envp only borrow the characters of args and env, and execve needs a null pointer at
    // the end of both.
    std::vector<char*> argv{const_cast<char*>(ZRK_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(ZRK_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inp[0]);
  ::close(outp[1]);
  ::close(errp[1]);
  // Answers are short: the pipe takes them whole before the program reads.
  if (input) {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(inp[1], input->data(), input->size());
  }
  ::close(inp[1]);

  testutil::Result r;
  std::vector<pollfd> fds{{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  // Both pipes are drained together, since a child blocked on a full stderr pipe would never
  // finish stdout. The 20000 ms limit applies to each wait, not to the whole run.
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), 20000) <= 0) break;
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
        // Erasing moves the next entry into slot i, so i stays put: when stdout at 0 closes,
        // stderr becomes 0 and is looked at next.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  // Death by a signal gives -1; a failed execve shows up as 127.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

inline json::Value Parsed(const std::string& text) {
  // Bad JSON marks the test failed but lets it go on with a default value.
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

inline const testkit::Fields kJSONHeaders = {{"Content-Type", "application/json"}};

class PlatformE2ETest : public testkit::FakeServerTest {
 protected:
  void SetUp() override {
    // The base goes first because the config takes its URL from Fake().
    FakeServerTest::SetUp();
    json::Value cfg = {{"default",
                        {{"supported_clouds", json::Value::array()},
                         {"corvane_url", Fake().Url("app.corvane.localhost")},
                         {"oidc_client_id", "zrk-cli"},
                         {"oidc_max_poll_time", 60}}}};
    testutil::writeFile(home.Zrk() / "config.json", cfg.dump());
    testutil::writeFile(home.Zrk() / "token_cache" / "default" / "access.token", signintest::UserJWT(3600));
  }

  std::vector<std::string> Env() const {
    // Empty proxy variables and the localhost exemptions keep requests going straight to the
    // loopback server, whose CA file is named for TLS.
    std::vector<std::string> env = {"SSL_CERT_FILE=" + fake_->CaFile(), "http_proxy=", "https_proxy=",
                                    "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY=", "no_proxy=localhost,.localhost",
                                    "NO_PROXY=localhost,.localhost"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
  }

  testutil::Result Zrk(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    return runWithInput(home.Dir(), args, Env(), input);
  }

  void Answer(const std::string& method, const std::string& path, const std::string& body, int status = 200) {
    Fake().On(method, path, testkit::Answer{status, kJSONHeaders, body});
  }

  // The requests to paths that begin with `prefix`, in order.
  std::vector<testkit::RecordedRequest> Sent(std::string_view prefix) const {
    // The match is on plain text, not path segments: "/a/job" also picks up "/a/jobs".
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : fake_->Requests())
      if (std::string_view(r.path).substr(0, prefix.size()) == prefix) out.push_back(r);
    return out;
  }
  // The only request to such a path.
  testkit::RecordedRequest Only(std::string_view prefix) const {
    // On a wrong count the test fails but continues, with an empty request for none or the first
    // of several.
    auto all = Sent(prefix);
    EXPECT_EQ(all.size(), 1u) << prefix;
    return all.empty() ? testkit::RecordedRequest{} : all[0];
  }

  testutil::TempHome home;
  // Read at each Zrk call, so entries must be added before it and stay for later calls in the same
  // test.
  std::vector<std::string> extraEnv;
};

}  // namespace zrk::cmd::jobtest
