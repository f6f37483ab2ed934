#pragma once
// Test harness: a throwaway certificate authority and a scripted loopback
// HTTPS server that records what it receives.
//
// Clients reach a FakeServer through names ending in ".localhost" (libcurl
// maps them to the loopback address itself), e.g.
//   https://apis.corvane.localhost:<Port()>/...
// and trust it through SSL_CERT_FILE, which FakeServerTest sets for the test
// process; tests that run the zrk binary pass CaFile() in its environment.
//
// A test that needs port 443 runs its whole binary under testing/netns-run
// (a private network namespace with only loopback up), e.g. from CMake:
//   add_test(NAME t COMMAND ${PROJECT_SOURCE_DIR}/testing/netns-run $<TARGET_FILE:t>)
//   set_tests_properties(t PROPERTIES SKIP_RETURN_CODE 77)
// and asks for FakeServerOptions::port = 443; InNetns() tells it where it is.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

// Not zrk::testing: that name would hide ::testing inside namespace zrk.
namespace zrk::testkit {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A certificate and its private key, as PEM text and as files.
struct CertFiles {
  std::string certPem, keyPem;
  std::string certFile, keyFile;
};

struct CertSpec {
  std::vector<std::string> dnsNames{};  // subjectAltName DNS entries; the first is the CN
  bool clientAuth = false;              // a client certificate rather than a server one
  bool expired = false;                 // valid period entirely in the past
};

// A CA made at run time in its own temporary directory, removed with it.
// Server certificates also name 127.0.0.1 and ::1.
class TestCa {
 public:
  static Expected<std::shared_ptr<TestCa>> Create();
  // One CA for the whole test process, made on first use (aborts on failure).
  static std::shared_ptr<TestCa> Shared();
  ~TestCa();

  const std::string& Dir() const { return dir_; }
  const std::string& CaFile() const { return caFile_; }
  const std::string& CaPem() const { return caPem_; }
  // A directory holding the CA under its subject hash, for SSL_CERT_DIR.
  const std::string& HashedDir() const { return hashedDir_; }

  // Issues a leaf certificate; files go to Dir() under fresh names.
  Expected<CertFiles> Issue(const CertSpec& spec);

  struct Impl;

 private:
  TestCa() = default;
  std::string dir_, caFile_, caPem_, hashedDir_;
  std::unique_ptr<Impl> impl_;
};

// Trusts `ca` for in-process requests (sets SSL_CERT_FILE).
void TrustInProcess(const TestCa& ca);

// One scripted answer.
struct Answer {
  int status = 200;
  Fields headers{};
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait before answering; Stop() cuts it short
  // A slow body: when not zero, it goes out in pieces of this many bytes,
  // each after `piecePause` (Stop() cuts the pauses short).
  std::size_t pieceBytes = 0;
  std::chrono::milliseconds piecePause{0};
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // raw, as sent (still escaped)
  std::string query;  // raw, without the '?'
  std::string url;    // scheme://<Host header><path>[?query]
  // Names as received, sorted by name (case-insensitively); fields with an
  // empty value are not seen (the server library drops them).
  Fields headers;
  std::string body;
  int remotePort = 0;  // the client's port: requests of one connection share it

  std::optional<std::string> Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return Header(name).has_value(); }
};

struct FakeServerOptions {
  // Names the server certificate covers (a "*." entry covers one label and
  // needs two labels after it).
  std::vector<std::string> hosts = {"localhost", "corvane.localhost", "*.corvane.localhost",
                                    "*.clusters.corvane.localhost", "other.localhost"};
  int port = 0;  // 0: any free port
  bool tls = true;
  std::shared_ptr<TestCa> ca{};     // issuer of the server certificate; default TestCa::Shared()
  std::string clientCaFile{};       // when set, clients must present a certificate from this CA
  std::optional<CertFiles> cert{};  // use this certificate instead of issuing one
};

// A loopback server answering from per-route queues. Thread-safe.
class FakeServer {
 public:
  explicit FakeServer(FakeServerOptions opts = {});
  ~FakeServer();  // stops
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  Status Start();
  void Stop();

  int Port() const;
  // "https://host:port" (the port left out when it is the scheme's default).
  std::string Url(std::string_view host = "localhost") const;
  // The certificate the server presents (after Start), and the file of the
  // CA that issued it (for SSL_CERT_FILE of a child process).
  const CertFiles& Cert() const;
  std::string CaFile() const;

  // Queues an answer for method + path (path without query); each request
  // takes the next one. An empty queue gives the default answer.
  void On(std::string method, std::string path, Answer answer);
  // The answer when a route's queue is empty; initially 404 with no body.
  void SetDefault(Answer answer);
  // Answers computed from the request (a page from its query, say): when
  // set, it sees every request first; nullopt leaves it to the queues.
  using Responder = std::function<std::optional<Answer>(const RecordedRequest&)>;
  void SetResponder(Responder responder);

  std::vector<RecordedRequest> Requests() const;
  // The requests to `path` (without query), in order.
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  size_t RequestCount() const;
  // Waits until at least n requests have arrived; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Base fixture: a started FakeServer (options from Options()) and the shared
// CA trusted in-process.
class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual FakeServerOptions Options() const { return {}; }
  FakeServer& Fake() { return *fake_; }

  std::unique_ptr<FakeServer> fake_;
};

// True inside testing/netns-run (it sets ZRK_NETNS=1).
bool InNetns();

// The fixture Base with its fake on port 443, as a host without a port needs:
// it runs only inside testing/netns-run and is skipped elsewhere. A SetUp of
// its own calls this one first and returns when IsSkipped().
template <class Base>
class OnPort443 : public Base {
 protected:
  FakeServerOptions Options() const override {
    FakeServerOptions o;
    o.port = 443;
    return o;
  }
  void SetUp() override {
    if (!InNetns()) GTEST_SKIP() << "needs port 443 (testing/netns-run)";
    Base::SetUp();
  }
};

}  // namespace zrk::testkit
