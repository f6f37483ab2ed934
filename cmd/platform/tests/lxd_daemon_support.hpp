#pragma once
// A real LXD daemon for the end-to-end cases of LXD trust: Debian's lxd with
// its own LXD_DIR in a temporary directory, HTTPS on loopback, and no
// storage, network or instance. It runs only inside the test's own network
// and mount namespaces (testing/netns-run, testing/mountns-run): what it
// fetches from the internet at start finds no route, and the mounts it makes
// never reach the host. Stop() (or the destructor) ends it and removes
// everything it made; if this process dies first, the kernel kills it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"
#include "core/process/process.hpp"
#include "testing/fake_server.hpp"
#include "testing/read_only.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd::lxdtest {

class LxdDaemon {
 public:
  LxdDaemon() : dir_("zrk-lxd") {}
  ~LxdDaemon() { Stop(); }
  LxdDaemon(const LxdDaemon&) = delete;
  LxdDaemon& operator=(const LxdDaemon&) = delete;

  // Starts the daemon and has it listen on https://127.0.0.1:<port>.
  Status Start(int port) {
    if (!testkit::InNetns() || !testkit::InMountNs())
      return Fail("a real LXD runs only under testing/netns-run and testing/mountns-run");
    if (auto st = noRouteOffLoopback(); !st) return st;
    if (auto found = process::LookPath("lxd"); !found)
      return WrapFail("lxd is not installed (scripts/setup installs it)", found.error());

    const auto start = std::chrono::steady_clock::now();
    thread_ = std::thread([this] {
      // The daemon dies with this thread's process, whatever ends it.
      process::Command c{.program = "setpriv",
                         .args = {"--pdeathsig", "KILL", "--", "lxd", "--logfile", LogFile()},
                         .set = env(),
                         .out = process::Output::Discard(),
                         .err = process::Output::Discard()};
      auto r = process::Run(stop_, c);
      std::lock_guard lk(m_);
      ended_ = r ? std::string("exited") : r.error().Text();
    });
    if (auto st = Run("lxd", {"waitready", "--timeout", "30"}); !st) {
      Stop();
      return WrapFail(fmt::format("lxd did not start ({})", LogTail()), st.error());
    }
    if (auto st = Lxc({"config", "set", "core.https_address", fmt::format("127.0.0.1:{}", port)}); !st) {
      Stop();
      return Fail(st.error());
    }
    serverCert_ = testkit::ReadText(lxdDir() + "/server.crt");
    if (serverCert_.empty()) {
      Stop();
      return Fail("lxd wrote no server.crt");
    }
    url_ = fmt::format("https://127.0.0.1:{}", port);
    startCost_ = std::chrono::steady_clock::now() - start;
    return {};
  }

  // SIGTERM (SIGKILL after the process layer's grace), then whatever a
  // killed daemon left mounted in this namespace is detached.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_.Cancel();
    thread_.join();
    unmountLeftovers();
  }

  // lxc against this daemon; its standard output.
  Expected<std::string> Lxc(const std::vector<std::string>& args) const { return Run("lxc", args); }

  // A one-time trust token for a client of that name.
  Expected<std::string> Token(const std::string& name) const {
    auto out = Lxc({"config", "trust", "add", "--name", name, "--quiet"});
    if (!out) return Fail(out.error());
    std::string token;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);)
      if (!TrimSpace(line).empty()) token = TrimSpace(line);
    if (token.empty()) return Fail("lxc config trust add printed no token");
    return token;
  }

  // Trusts a client certificate from the server's side (`lxc config trust add <file>`).
  Status TrustClient(const std::string& certPem, const std::string& name) const {
    const std::string file = fmt::format("{}/{}.crt", dir_.Dir(), name);
    testkit::WriteText(file, certPem);
    if (auto out = Lxc({"config", "trust", "add", file, "--name", name}); !out) return Fail(out.error());
    return {};
  }

  // The fingerprints `lxc config trust list` shows.
  Expected<std::vector<std::string>> TrustedFingerprints() const {
    auto out = Lxc({"config", "trust", "list", "--format", "json"});
    if (!out) return Fail(out.error());
    auto list = json::Parse(*out);
    if (!list || !list->is_array()) return Failf("lxc config trust list: not a JSON list: {}", *out);
    std::vector<std::string> fps;
    for (const auto& c : *list) fps.push_back(c.value("fingerprint", ""));
    return fps;
  }

  const std::string& Url() const { return url_; }
  const std::string& ServerCertPem() const { return serverCert_; }
  std::chrono::duration<double> StartCost() const { return startCost_; }
  std::string LogTail() const {
    std::string log = testkit::ReadText(LogFile());
    if (log.size() > 2000) log = log.substr(log.size() - 2000);
    std::lock_guard lk(m_);
    return fmt::format("daemon {}; log: {}", ended_.value_or("running"), log);
  }

 private:
  std::string lxdDir() const { return dir_.Dir() + "/lxd"; }
  std::string LogFile() const { return dir_.Dir() + "/lxd.log"; }
  // Nothing of the daemon or of lxc goes outside the temporary directory.
  std::vector<std::string> env() const {
    return {"LXD_DIR=" + lxdDir(), "LXD_CONF=" + dir_.Dir() + "/lxc", "HOME=" + dir_.Dir()};
  }

  Expected<std::string> Run(const std::string& program, const std::vector<std::string>& args) const {
    process::Command c{.program = program, .args = args, .set = env(), .err = process::Output::Capture()};
    auto r = process::Run(Context::Background().WithTimeout(std::chrono::seconds(40)), c);
    if (!r) {
      std::string said;
      if (auto* e = r.error().Find<process::ExitError>()) said = ": " + std::string(TrimSpace(e->result.err));
      return Fail(fmt::format("{} {}: {}{}", program, args.empty() ? "" : args[0], r.error().Text(), said));
    }
    return r->out;
  }

  // The daemon looks for image metadata on the internet as it starts: that
  // must fail here, with no route off loopback, rather than leave the host.
  static Status noRouteOffLoopback() {
    auto reaches = [](int family, const sockaddr* a, socklen_t len) {
      int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      bool ok = ::connect(fd, a, len) == 0;
      ::close(fd);
      return ok;
    };
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(53);
    ::inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    if (reaches(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4) ||
        reaches(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6))
      return Fail("this network namespace has a route off loopback; lxd is not started here");
    return {};
  }

  void unmountLeftovers() const {
    std::vector<std::string> points;
    std::istringstream info(testkit::ReadText("/proc/self/mountinfo"));
    for (std::string line; std::getline(info, line);) {
      std::istringstream fields(line);
      std::string id, parent, dev, root, point;
      fields >> id >> parent >> dev >> root >> point;
      if (point.starts_with(dir_.Dir() + "/")) points.push_back(point);
    }
    // Deepest first.
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);
  }

  testkit::TempDir dir_;
  Context stop_ = Context::Background().WithCancel();
  std::thread thread_;
  mutable std::mutex m_;
  std::optional<std::string> ended_;
  std::string serverCert_, url_;
  std::chrono::duration<double> startCost_{0};
};

}  // namespace zrk::cmd::lxdtest
