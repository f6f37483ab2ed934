#pragma once
// Pieces of the cloud-command tests: a loopback LXD server that admits any
// client certificate at the handshake, records it and keeps a trust store
// like the real one; and runs of the built program under a pseudo-terminal
// for the questions that need one.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cmd/tests/run_zrk.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"

namespace zrk::cmd::cloudtest {

// SHA-256 of a certificate's DER, as LXD names certificates.
inline std::string DerFingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return "";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

inline std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

// An LXD server stand-in on 127.0.0.1 with a certificate of its own CA. The
// handshake asks every client for a certificate and accepts any; the API
// then decides as LXD does: GET /1.0 tells any client its API extensions and
// whether it is trusted, POST /1.0/certificates with the right trust token
// (in the member of the fake's dialect) trusts the presented certificate,
// DELETE /1.0/certificates/<fp> needs a trusted certificate. Scripted
// statuses take precedence.
class LxdFake {
 public:
  struct Request {
    std::string method, path, query, body;
    std::string clientFingerprint;  // empty: no client certificate
    std::string clientCertPem;
  };
  // LXD 5.0 reads the trust token from "password" only; servers that list
  // the API extension "explicit_trust_token" read it from "trust_token".
  enum class Dialect { kLxd50, kExplicitTrustToken };

  explicit LxdFake(std::string trustToken = "trust-me", Dialect dialect = Dialect::kLxd50)
      : token_(std::move(trustToken)), dialect_(dialect) {}
  ~LxdFake() { Stop(); }

  // port 0: any free port.
  bool Start(int port = 0) {
    auto ca = testkit::TestCa::Create();
    if (!ca) return false;
    ca_ = *ca;
    auto cert = ca_->Issue({.dnsNames = {"lxd.invalid"}});
    if (!cert) return false;
    cert_ = *cert;
    server_ = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
      if (SSL_CTX_use_certificate_file(&ctx, cert_.certFile.c_str(), SSL_FILETYPE_PEM) != 1) return false;
      if (SSL_CTX_use_PrivateKey_file(&ctx, cert_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) return false;
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
      return true;
    });
    if (!server_->is_valid()) return false;
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Post(".*", h).Delete(".*", h).Get(".*", h);
    port_ = port > 0 ? (server_->bind_to_port("127.0.0.1", port) ? port : -1) : server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // As long as a loaded machine takes to run the new thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_->is_running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server_->is_running();
  }

  void Stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  std::string Url() const { return fmt::format("https://127.0.0.1:{}", port_); }
  const std::string& ServerCertPem() const { return cert_.certPem; }
  const std::string& ServerCertFile() const { return cert_.certFile; }

  // The error text of a registration refused for its token.
  void RefuseWith(std::string text) {
    std::lock_guard lk(m_);
    refusal_ = std::move(text);
  }
  void Trust(const std::string& fingerprint) {
    std::lock_guard lk(m_);
    trusted_.insert(fingerprint);
  }
  // As "lxc config trust remove" on the server.
  void Distrust(const std::string& fingerprint) {
    std::lock_guard lk(m_);
    trusted_.erase(fingerprint);
  }
  bool Trusts(const std::string& fingerprint) const {
    std::lock_guard lk(m_);
    return trusted_.contains(fingerprint);
  }
  // The next answer to `method` whatever the request.
  void Script(const std::string& method, int status, std::string body) {
    std::lock_guard lk(m_);
    scripted_[method].push_back({status, std::move(body)});
  }
  std::vector<Request> Requests() const {
    std::lock_guard lk(m_);
    return seen_;
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    Request r{req.method, req.path, "", req.body, "", ""};
    for (const auto& [k, v] : req.params) r.query += (r.query.empty() ? "" : "&") + k + "=" + v;
    if (req.ssl) {
      if (X509* peer = SSL_get1_peer_certificate(req.ssl)) {
        r.clientFingerprint = DerFingerprint(peer);
        r.clientCertPem = CertPem(peer);
        X509_free(peer);
      }
    }
    std::lock_guard lk(m_);
    seen_.push_back(r);
    res.set_header("Content-Type", "application/json");
    if (auto& q = scripted_[req.method]; !q.empty()) {
      res.status = q.front().first;
      res.body = q.front().second;
      q.pop_front();
      return;
    }
    auto refuse = [&](int status, const std::string& msg) {
      res.status = status;
      res.body = json::Value{{"type", "error"}, {"error", msg}, {"error_code", status}}.dump();
    };
    const bool explicitToken = dialect_ == Dialect::kExplicitTrustToken;
    if (req.method == "GET" && req.path == "/1.0") {
      json::Value ext = json::Value::array({"certificate_update", "network"});
      if (explicitToken) ext.push_back("explicit_trust_token");
      const bool trusted = trusted_.contains(r.clientFingerprint);
      res.status = 200;
      res.body =
          json::Value{{"type", "sync"},
                      {"status_code", 200},
                      {"metadata",
                       {{"api_extensions", ext}, {"api_version", "1.0"}, {"auth", trusted ? "trusted" : "untrusted"}}}}
              .dump();
      return;
    }
    if (req.method == "POST" && req.path == "/1.0/certificates") {
      auto body = json::Parse(req.body);
      if (r.clientFingerprint.empty()) return refuse(403, "no client certificate");
      const char* tokenMember = explicitToken ? "trust_token" : "password";
      if (!body || !body->is_object() || body->value(tokenMember, "") != token_ || body->value("type", "") != "client")
        return refuse(403, refusal_);
      trusted_.insert(r.clientFingerprint);
      res.status = 201;
      res.body = R"({"type":"sync","status":"Created"})";
      return;
    }
    const std::string prefix = "/1.0/certificates/";
    if (req.method == "DELETE" && req.path.starts_with(prefix)) {
      if (!trusted_.contains(r.clientFingerprint)) return refuse(403, "not authorized");
      const std::string fp = req.path.substr(prefix.size());
      if (!trusted_.erase(fp)) return refuse(404, "Certificate not found");
      res.status = 200;
      res.body = R"({"type":"sync","status":"Success"})";
      return;
    }
    refuse(404, "not found");
  }

  std::string token_;
  std::string refusal_ = "not authorized";  // the error of a registration with a wrong token
  Dialect dialect_;
  std::shared_ptr<testkit::TestCa> ca_;
  testkit::CertFiles cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::set<std::string> trusted_;
  std::map<std::string, std::deque<std::pair<int, std::string>>> scripted_;
  std::vector<Request> seen_;
};

inline std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline std::vector<std::string> childEnv(const std::string& home, const std::vector<std::string>& extra) {
  std::vector<std::string> env = {
      "HOME=" + home, "PATH=/usr/bin:/bin", "http_proxy=", "https_proxy=", "HTTPS_PROXY=",
      "all_proxy=",   "ALL_PROXY=",         "no_proxy=",   "NO_PROXY=",    "ASAN_OPTIONS=detect_leaks=1"};
  // A given variable replaces a default of the same name (getenv takes the first).
  for (const auto& e : extra) {
    const auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& d) { return d.starts_with(name); });
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Reads what the descriptors give until all are closed or 20 s pass;
// `onData` sees each chunk with the index of its descriptor.
template <class F>
void drain(std::vector<int> fds, F onData) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<pollfd> p;
  for (std::size_t i = 0; i < fds.size(); ++i) p.push_back({fds[i], POLLIN, 0});
  std::vector<std::size_t> index(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) index[i] = i;
  while (!p.empty() && std::chrono::steady_clock::now() < deadline) {
    if (::poll(p.data(), p.size(), 200) < 0) break;
    for (std::size_t i = 0; i < p.size();) {
      if (p[i].revents == 0) {
        ++i;
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        onData(index[i], std::string(buf, static_cast<std::size_t>(n)));
        ++i;
      } else {
        ::close(p[i].fd);
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
        index.erase(index.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  for (auto& q : p) ::close(q.fd);
}

// Whether this machine hands out pseudo-terminals at all.
inline bool PtyAvailable() {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  ::close(master);
  ::close(slave);
  return true;
}

// The program with standard input and standard error on a pseudo-terminal
// (standard output stays a pipe). Each time the terminal shows `prompt`,
// the next answer is typed. Result::err holds what the terminal showed.
inline testutil::Result RunZrkOnTerminal(const std::string& home, std::vector<std::string> args,
                                         const std::vector<std::string>& env, const std::string& prompt,
                                         std::vector<std::string> answers) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  int out[2];
  if (::pipe(out) != 0) return {};
  std::vector<std::string> argv = {ZRK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv = childEnv(home, env);
  auto cargv = cStrings(argv);
  auto cenv = cStrings(envv);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(out[1], 1);
    ::dup2(slave, 2);
    for (int fd : {master, slave, out[0], out[1]}) ::close(fd);
    ::execve(ZRK_BINARY, cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  testutil::Result r;
  std::size_t answered = 0, seenPrompts = 0;
  drain({out[0], master}, [&](std::size_t i, const std::string& s) {
    if (i == 0) {
      r.out += s;
      return;
    }
    r.err += s;
    std::size_t count = 0;
    for (auto pos = r.err.find(prompt); pos != std::string::npos; pos = r.err.find(prompt, pos + 1)) ++count;
    seenPrompts = count;
    while (answered < seenPrompts && answered < answers.size()) {
      const std::string line = answers[answered++] + "\n";
      (void)!::write(master, line.data(), line.size());
    }
  });
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

}  // namespace zrk::cmd::cloudtest
