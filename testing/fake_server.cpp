#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "testing/fake_server.hpp"

namespace zrk::testkit {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, so each char goes through unsigned char
           // first.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The port in host byte order, or -1 for other families such as Unix sockets, a value no bound
// port has.
int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// httplib holds an idle keep-alive connection for seconds before it looks at
// its stop flag; ending our accepted connections lets Stop() return at once.
void EndConnections(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t n = sizeof local;
    // Descriptors that are not sockets fail here. A client in this same process has the server's
    // port as its peer, not its local port, so its end is left alone.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || PortOf(local) != port) continue;
    n = sizeof peer;
    // The listening socket shares the local port but has no peer, so it is skipped.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) continue;
    // Shut down, not closed: httplib still owns the descriptor and closes it itself.
    shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return std::nullopt;
}

struct FakeServer::Impl {
  FakeServerOptions opts;
  CertFiles cert;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  // Guards stopping, routes, fallback, responder and seen, which test threads and httplib's
  // workers share.
  mutable std::mutex m;
  mutable std::condition_variable cv;
  bool stopping = false;
  // Keyed by method, space and path without the query, such as "GET /items"; each answer is used
  // once, in the order added.
  std::map<std::string, std::deque<Answer>> routes;
  Answer fallback{404, {}, "", {}};
  FakeServer::Responder responder;
  std::vector<RecordedRequest> seen;

  void Handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    std::string_view target = req.target;
    size_t q = target.find('?');
    // Without a '?', q is npos and the whole target is the path. "/a?x=1" gives path "/a" and
    // query "x=1".
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.url = fmt::format("{}://{}{}", opts.tls ? "https" : "http", r.Header("Host").value_or(""), req.target);
    r.body = req.body;
    r.remotePort = req.remote_port;

    Answer a;
    {
      std::unique_lock lk(m);
      seen.push_back(std::move(r));
      std::optional<Answer> computed;
      // Runs with m held, so a responder must not call FakeServer methods that lock it. An empty
      // result falls through to the routes; a computed answer leaves the queue untouched.
      if (responder) computed = responder(seen.back());
      auto it = routes.find(req.method + " " + seen.back().path);
      if (computed) {
        a = std::move(*computed);
      } else if (it != routes.end() && !it->second.empty()) {
        a = std::move(it->second.front());
        it->second.pop_front();
      } else {
        a = fallback;
      }
      cv.notify_all();
      // Waiters are notified before the delay, so a test can see a request whose answer is still
      // pending. The wait releases m, letting other requests proceed, and ends early on Stop.
      if (a.delay.count() > 0) cv.wait_for(lk, a.delay, [&] { return stopping; });
    }
    res.status = a.status;
    if (a.pieceBytes == 0) {
      for (const auto& [k, v] : a.headers) res.set_header(k, v);
      res.body = std::move(a.body);
      return;
    }
    std::string type = "application/octet-stream";
    for (const auto& [k, v] : a.headers) {
      if (EqualFold(k, "Content-Type"))
        type = v;  // the provider sets it
      else
        res.set_header(k, v);
    }
    // The provider runs after Handle has returned, so the body needs shared ownership to outlive
    // this call.
    auto body = std::make_shared<std::string>(std::move(a.body));
    res.set_content_provider(body->size(), type,
                             [this, body, n = a.pieceBytes, pause = a.piecePause](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               {
                                 // Pauses before each piece, the first included; false aborts the
                                 // transfer once the server is stopping. A 10-byte body with
                                 // pieceBytes 4 goes out as 4, 4 and 2 bytes.
                                 std::unique_lock lk(m);
                                 if (cv.wait_for(lk, pause, [&] { return stopping; })) return false;
                               }
                               return sink.write(body->data() + offset, std::min(n, length));
                             });
  }
};

FakeServer::FakeServer(FakeServerOptions opts) : impl_(std::make_unique<Impl>()) { impl_->opts = std::move(opts); }

FakeServer::~FakeServer() { Stop(); }

Status FakeServer::Start() {
  auto& s = *impl_;
  if (s.server) return Fail("fake server already started");
  if (s.opts.tls) {
    if (s.opts.cert) {
      s.cert = *s.opts.cert;
    } else {
      auto ca = s.opts.ca ? s.opts.ca : TestCa::Shared();
      auto cert = ca->Issue({.dnsNames = s.opts.hosts});
      if (!cert) return WrapFail("issuing the fake server's certificate", cert.error());
      s.cert = std::move(*cert);
    }
    const char* clientCa = s.opts.clientCaFile.empty() ? nullptr : s.opts.clientCaFile.c_str();
    s.server = std::make_unique<httplib::SSLServer>(s.cert.certFile.c_str(), s.cert.keyFile.c_str(), clientCa);
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) return Fail("fake server: TLS set-up failed");
  s.server->set_keep_alive_max_count(1000);
  // An answer goes out as header and body writes: without this, Nagle holds
  // the body until the client's delayed ACK, some 40 ms per request.
  s.server->set_tcp_nodelay(true);

  auto h = [&s](const httplib::Request& req, httplib::Response& res) { s.Handle(req, res); };
  s.server->Get(".*", h).Post(".*", h).Put(".*", h).Patch(".*", h).Delete(".*", h).Options(".*", h);
  {
    std::lock_guard lk(s.m);
    // Lets a server started again after Stop honour its delays; queued answers and recorded
    // requests carry over.
    s.stopping = false;
  }
  if (s.opts.port == 0) {
    s.port = s.server->bind_to_any_port("127.0.0.1");
    if (s.port <= 0) return Fail("fake server: no free port");
  } else {
    if (!s.server->bind_to_port("127.0.0.1", s.opts.port))
      return Failf("fake server: cannot bind port {}", s.opts.port);
    s.port = s.opts.port;
  }
  // The thread holds a plain pointer to the server, so Stop must join it before destroying the
  // server.
  s.thread = std::thread([srv = s.server.get()] { srv->listen_after_bind(); });
  // Until its thread listens: a Stop() before that would not end it. A
  // loaded machine may take seconds to run a new thread; the bound only
  // keeps a broken build from hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!s.server->is_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!s.server->is_running()) return Fail("fake server: not listening after 30 s");
  return {};
}

// Does nothing without a server, so repeated calls and the destructor are harmless.
void FakeServer::Stop() {
  auto& s = *impl_;
  if (!s.server) return;
  {
    // Set under the lock so that a waiter cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard lk(s.m);
    s.stopping = true;
  }
  s.cv.notify_all();
  s.server->stop();
  EndConnections(s.port);
  if (s.thread.joinable()) s.thread.join();
  s.server.reset();
}

int FakeServer::Port() const { return impl_->port; }

std::string FakeServer::Url(std::string_view host) const {
  bool tls = impl_->opts.tls;
  if (impl_->port == (tls ? 443 : 80)) return fmt::format("{}://{}", tls ? "https" : "http", host);
  return fmt::format("{}://{}:{}", tls ? "https" : "http", host, impl_->port);
}

const CertFiles& FakeServer::Cert() const { return impl_->cert; }

std::string FakeServer::CaFile() const { return (impl_->opts.ca ? impl_->opts.ca : TestCa::Shared())->CaFile(); }

void FakeServer::On(std::string method, std::string path, Answer answer) {
  std::lock_guard lk(impl_->m);
  impl_->routes[method + " " + path].push_back(std::move(answer));
}

void FakeServer::SetDefault(Answer answer) {
  std::lock_guard lk(impl_->m);
  impl_->fallback = std::move(answer);
}

void FakeServer::SetResponder(Responder responder) {
  std::lock_guard lk(impl_->m);
  impl_->responder = std::move(responder);
}

// Returns a copy, so a test can read it while workers append further requests.
std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lk(impl_->m);
  return impl_->seen;
}

std::vector<RecordedRequest> FakeServer::RequestsTo(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : Requests())
    if (r.path == path) out.push_back(r);
  return out;
}

size_t FakeServer::RequestCount() const {
  std::lock_guard lk(impl_->m);
  return impl_->seen.size();
}

bool FakeServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->m);
  // Counts every request since construction, not since this call, so it returns true at once if n
  // have already arrived and false on time-out.
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->seen.size() >= n; });
}

void FakeServerTest::SetUp() {
  auto opts = Options();
  // Must come before opts is moved into the server below.
  TrustInProcess(opts.ca ? *opts.ca : *TestCa::Shared());
  fake_ = std::make_unique<FakeServer>(std::move(opts));
  auto st = fake_->Start();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
}

void FakeServerTest::TearDown() {
  if (fake_) fake_->Stop();
  fake_.reset();
}

}  // namespace zrk::testkit
