// The libcurl-backed sender. Each transfer runs on a multi handle so that it
// can be woken and abandoned when its context ends. The (multi, easy) pairs
// live in one pool for the whole process: a libcurl connection cache belongs
// to its multi handle, so requests made one after another, by one client or
// by several, take the same pair and reuse its keep-alive connection, TLS
// session and resolved names. A thread that sends while another does takes
// a pair of its own; a pair is only ever used by one thread at a time.

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/strings.hpp"
#include "core/http/curl_api.hpp"
#include "core/http/detail.hpp"
#include "core/http/http.hpp"

namespace zrk::http {

namespace {

using detail::CurlApi;
using Clock = std::chrono::steady_clock;

struct Handle {
  const CurlApi* api = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (easy) api->easy_cleanup(easy);
    if (multi) api->multi_cleanup(multi);
  }
};

// Lets a context's end wake the poll of a transfer that may already be over.
struct Waker {
  std::mutex m;
  const CurlApi* api = nullptr;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lk(m);
    if (multi) api->multi_wakeup(multi);
  }
  void Disarm() {
    std::lock_guard lk(m);
    multi = nullptr;
  }
};

// A response body of unknown length. A string that grows by doubling holds
// twice what it has read while it copies, so past a first megabyte the body
// goes into pieces of anonymous memory, joined once at the end: the joined
// text's pages are touched as each piece is copied and that piece is given
// back, so the peak stays near the body's size.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer() {
    for (char* p : pieces_) ::munmap(p, kPiece);
  }

  std::size_t size() const { return size_; }

  // False when memory runs out.
  bool Append(const char* data, std::size_t n) {
    try {
      while (n > 0) {
        std::size_t k;
        if (size_ < kHead) {
          k = std::min(n, kHead - size_);
          head_.append(data, k);
        } else {
          const std::size_t at = (size_ - kHead) % kPiece;
          if (at == 0) {
            void* p = ::mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) return false;
            pieces_.push_back(static_cast<char*>(p));
          }
          k = std::min(n, kPiece - at);
          std::memcpy(pieces_.back() + at, data, k);
        }
        size_ += k;
        data += k;
        n -= k;
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // The whole body; the buffer is empty afterwards. Throws std::bad_alloc.
  std::string Take() {
    if (pieces_.empty()) return std::exchange(head_, {});
    std::string out;
    out.resize_and_overwrite(size_, [this](char* to, std::size_t n) {
      std::memcpy(to, head_.data(), head_.size());
      // Last piece first: each is given back as soon as it is copied.
      for (std::size_t i = pieces_.size(); i-- > 0;) {
        const std::size_t at = kHead + i * kPiece;
        std::memcpy(to + at, pieces_[i], std::min(kPiece, n - at));
        ::munmap(pieces_[i], kPiece);
        pieces_.pop_back();
      }
      return n;
    });
    head_.clear();
    size_ = 0;
    return out;
  }

 private:
  static constexpr std::size_t kHead = std::size_t{1} << 20;
  static constexpr std::size_t kPiece = std::size_t{4} << 20;
  std::string head_;
  std::vector<char*> pieces_;
  std::size_t size_ = 0;
};

struct Transfer {
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  BodyBuffer body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool bodyStarted = false;
  const std::string* pinnedDer = nullptr;
  bool pinMismatch = false;
  BodyStream* upload = nullptr;
  std::uint64_t sent = 0;
  std::optional<Error> uploadError;
  const std::function<Status(std::string_view)>* sink = nullptr;
  std::optional<Error> sinkError;
  size_t maxBody = 0;
  bool bodyTooLarge = false;
  bool outOfMemory = false;
  size_t headerBytes = 0;
  bool headersTooLarge = false;
};

// The answer's header lines, status lines and interim answers included, are
// held to libcurl's own limit on one line: a longer line never reaches
// OnHeader (libcurl fails it as out of memory, or as too large in later
// versions), and a sum past it is stopped here, before libcurl's larger
// limit on the sum, so both read as one error.
constexpr size_t kMaxHeaderBytes = CURL_MAX_HTTP_HEADER;
constexpr int kCurlTooLarge = 100;  // CURLE_TOO_LARGE, newer than the headers built against

std::string HeadersTooLargeText() { return fmt::format("response headers exceed {} KiB", kMaxHeaderBytes >> 10); }

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::uint64_t left = t->upload->length - t->sent;
  if (left == 0) return 0;
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * n));
  Expected<size_t> got = t->upload->read(buf, want);
  if (!got) {
    t->uploadError = Error::Wrap("reading the request body", got.error());
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0 || *got > want) {
    t->uploadError = *got == 0 ? Error::Format("request body ended after {} of {} bytes", t->sent, t->upload->length)
                               : Error::Format("request body reader returned more than it was asked for");
    return CURL_READFUNC_ABORT;
  }
  t->sent += *got;
  return *got;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->bodyStarted = true;
  if (t->sink && *t->sink) {
    long code = 0;
    t->api->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200) {
      if (auto s = (*t->sink)(std::string_view(data, size * n)); !s) {
        t->sinkError = s.error();
        return 0;  // libcurl ends the transfer with a write error
      }
      return size * n;
    }
  }
  // A hostile or broken server must not exhaust memory: the transfer stops.
  if (size * n > t->maxBody - t->body.size()) {
    t->bodyTooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->body.Append(data, size * n)) {
    t->outOfMemory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

// The scheme of a URL as RFC 3986 reads it (a letter, then letters, digits,
// "+", "-" or ".", up to the first colon), or "" when it has none.
std::string_view SchemeOf(std::string_view url) {
  const size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || end == 0 || url[end] != ':') return {};
  const std::string_view scheme = url.substr(0, end);
  auto ok = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::all_of(scheme.begin(), scheme.end(), ok)) return {};
  return scheme;
}

bool IsHTTPScheme(std::string_view scheme) {
  return detail::EqualFold(scheme, "http") || detail::EqualFold(scheme, "https");
}

// Whether an http(s) URL has an authority that names a host to ask: a
// registered name or a bracketed IP literal, then an optional decimal port.
// libcurl would refuse anything else with a text that names no URL, or read
// a host out of it ("https:///x" as host "x").
bool HasUsableHost(std::string_view url) {
  std::string_view rest = url.substr(SchemeOf(url).size() + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  auto all = [](std::string_view s, auto pred) {
    return std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)); });
  };
  std::string_view port;
  if (auth.starts_with('[')) {
    const size_t close = auth.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = auth.substr(1, close - 1);
    const std::string_view addr = literal.substr(0, literal.find('%'));  // a zone may follow
    if (addr.find(':') == std::string_view::npos ||
        !all(addr, [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
      return false;
    const std::string_view after = auth.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    if (!after.empty()) port = after.substr(1);
  } else {
    const size_t colon = auth.rfind(':');
    const std::string_view host = auth.substr(0, colon);
    if (colon != std::string_view::npos) port = auth.substr(colon + 1);
    constexpr std::string_view kNameMarks = "-._~!$&'()*+,;=";
    if (host.empty() || !all(host, [&](unsigned char c) {
          return std::isalnum(c) || kNameMarks.find(static_cast<char>(c)) != std::string_view::npos;
        }))
      return false;
  }
  if (port.size() > 5 || !all(port, [](unsigned char c) { return std::isdigit(c); })) return false;
  int number = 0;
  for (char c : port) number = number * 10 + (c - '0');
  return number <= 65535;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (t->bodyStarted) return line.size();  // trailers
  t->headerBytes += line.size();
  if (t->headerBytes > kMaxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  if (line.starts_with("HTTP/")) {
    // A new block (an interim 1xx answer came before): keep only the last.
    t->headers.clear();
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    auto folded = TrimOws(line);
    if (!folded.empty()) t->headers.back().second.append(" ").append(folded);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimOws(line.substr(colon + 1))));
  }
  return line.size();
}

// Runs once the connection is up and before anything is sent: the peer must
// present exactly the pinned certificate.
int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  curl_certinfo* info = nullptr;
  t->pinMismatch = true;
  if (t->api->easy_getinfo(t->easy, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
    for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
      std::string_view field(s->data);
      if (!field.starts_with("Cert:")) continue;
      auto der = detail::PemCertToDer(field.substr(5));
      if (der && *der == *t->pinnedDer) t->pinMismatch = false;
      break;
    }
  }
  return t->pinMismatch ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

bool SensitiveOnRedirect(std::string_view name) {
  auto eq = [&](std::string_view k) { return detail::EqualFold(k, name); };
  return eq("Authorization") || eq("Cookie") || eq("Cookie2") || eq("WWW-Authenticate");
}

// libcurl's error texts quote what it could not use as it was given: a
// proxy setting of the environment (those it reads, and HTTP_PROXY) or the
// request's URL. Their user information, and the URL's query, are taken out.
std::string WithoutCredentials(std::string text, const std::string& url) {
  text = detail::ReplaceEach(std::move(text), {{url, detail::RedactURL(url)}});
  std::vector<std::string> proxies;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(name); v && *v) proxies.emplace_back(v);
  return detail::RedactProxies(std::move(text), proxies);
}

// "host:port" of an origin ("https://h:8443"), without the scheme's
// default port.
std::string HostOf(std::string_view origin) {
  const size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return std::string(origin);
  std::string_view host = origin.substr(sep + 3);
  const std::string_view scheme = origin.substr(0, sep);
  if ((scheme == "https" && host.ends_with(":443")) || (scheme == "http" && host.ends_with(":80")))
    host.remove_suffix(scheme == "https" ? 4 : 3);
  return std::string(host);
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The idle pairs, the one most recently used on top. Transfer options are
// set afresh on every request, so a pair carries only what libcurl keeps
// across resets: connections (matched by host, port, proxy and TLS
// settings), TLS sessions and the name cache.
class HandlePool {
 public:
  std::unique_ptr<Handle> Take(const CurlApi& api) {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        auto h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handle>();
    h->api = &api;
    h->multi = api.multi_init();
    h->easy = api.easy_init();
    if (!h->multi || !h->easy) return nullptr;
    return h;
  }

  void Give(std::unique_ptr<Handle> h) {
    std::unique_ptr<Handle> surplus;  // closed outside the lock
    std::lock_guard lk(mu_);
    idle_.push_back(std::move(h));
    if (idle_.size() > kMaxIdle) {
      surplus = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
  }

  void CloseIdle() {
    std::vector<std::unique_ptr<Handle>> drop;
    std::lock_guard lk(mu_);
    drop.swap(idle_);
  }

 private:
  // More than this many threads rarely send at once; pairs beyond it are
  // closed rather than kept.
  static constexpr size_t kMaxIdle = 8;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

// Never destroyed: clients may still send while the program exits, and the
// connections need no orderly close.
HandlePool& Pool() {
  static HandlePool* pool = new HandlePool;
  return *pool;
}

class CurlClient final : public HttpRequestDoer {
 public:
  explicit CurlClient(ClientOptions opts) : opts_(std::move(opts)) {
    if (!opts_.pinnedServerCertPem.empty()) pinnedDer_ = detail::PemCertToDer(opts_.pinnedServerCertPem);
  }

  Expected<Response> Do(const Context& ctx, const Request& req) override {
    if (auto e = ctx.Err()) return Fail(*e);
    if (auto st = Check(req); !st) return Fail(st.error());
    if (!opts_.pinnedServerCertPem.empty() && !pinnedDer_) return Fail("invalid pinned server certificate");
    auto api = detail::Curl();
    if (!api) return Fail(api.error());

    std::optional<Clock::time_point> until;
    if (opts_.timeout.count() > 0) until = AddClamped(Clock::now(), opts_.timeout);

    // The request as sent: the caller's until a redirect changes it, so that
    // a long body is not held twice.
    std::optional<Request> changed;
    const auto origin = detail::Origin(req.url);
    bool sameOrigin = true;
    for (int redirects = 0;;) {
      auto resp = Perform(**api, ctx, changed ? *changed : req, until);
      if (!resp) return resp;
      std::optional<std::string> loc;
      // A streamed body has been read: it cannot go out a second time.
      if (opts_.followRedirects && !req.stream && IsRedirect(resp->status)) loc = resp->headers.Get("Location");
      if (!loc || loc->empty()) return resp;
      if (!changed) changed = req;
      Request& cur = *changed;
      if (++redirects >= 10) return Fail("stopped after 10 redirects");
      auto next = detail::ResolveReference(cur.url, *loc);
      if (next && IsHTTPScheme(SchemeOf(*next)) && !HasUsableHost(*next)) next.reset();
      if (!next) return Failf("failed to parse Location header {:?}", detail::RedactURL(*loc));
      // An answer that was asked for over TLS is never taken in plain text.
      if (detail::EqualFold(SchemeOf(cur.url), "https") && detail::EqualFold(SchemeOf(*next), "http"))
        return Fail(Error::Typed("refusing a redirect from https to http",
                                 RedirectRefused{HostOf(detail::Origin(*next).value_or(""))}));

      // A body goes out again on 307 and 308: only to the origin it was
      // meant for. Nothing of a request that is a credential throughout
      // goes elsewhere, whatever the status.
      const bool resent = resp->status == 307 || resp->status == 308;
      if (IsHTTPScheme(SchemeOf(*next)) && (req.ownOriginOnly || (resent && cur.body))) {
        if (auto there = detail::Origin(*next); there != origin) {
          const std::string host = HostOf(there.value_or(""));
          return Fail(Error::Typed(fmt::format("redirect to {} not followed: {}", host,
                                               req.ownOriginOnly ? "this request is not sent to another host"
                                                                 : "its body is not sent again to another host"),
                                   RedirectRefused{host}));
        }
      }
      if (!resent) {
        if (cur.method != "GET" && cur.method != "HEAD") cur.method = "GET";
        cur.body.reset();
        cur.stream.reset();
        cur.headers.Del("Content-Type");
        cur.headers.Del("Content-Length");
      }
      // Credentials stay with the origin they were set for; once dropped
      // they are not restored, even when a later hop comes back.
      if (sameOrigin && detail::Origin(*next) != origin) {
        sameOrigin = false;
        Headers kept;
        for (const auto& [k, v] : cur.headers.Fields())
          if (!SensitiveOnRedirect(k)) kept.Add(k, v);
        cur.headers = std::move(kept);
      }
      cur.url = std::move(*next);
      if (auto st = Check(cur); !st) return Fail(st.error());
    }
  }

  // The pool is shared: this closes every idle connection of the process.
  void CloseIdleConnections() override { Pool().CloseIdle(); }

 private:
  static Status Check(const Request& req) {
    if (!detail::ValidHeaderName(req.method)) return Failf("invalid method {:?}", req.method);
    for (unsigned char c : req.url)
      if (c < 0x20 || c == 0x7f || c == ' ') return Fail("invalid character in URL");
    const std::string scheme = LowerASCII(SchemeOf(req.url));
    if (scheme != "http" && scheme != "https") return Failf("unsupported protocol scheme {:?}", scheme);
    for (const auto& [k, v] : req.headers.Fields()) {
      if (!detail::ValidHeaderName(k)) return Failf("invalid header name {:?}", k);
      if (!detail::ValidHeaderValue(v)) return Failf("invalid header value for {:?}", k);
    }
    return {};
  }

  static std::unique_ptr<Handle> Acquire(const CurlApi& api) { return Pool().Take(api); }
  static void Release(std::unique_ptr<Handle> h) { Pool().Give(std::move(h)); }

  Expected<Response> Perform(const CurlApi& api, const Context& ctx, const Request& req,
                             std::optional<Clock::time_point> until) {
    auto h = Acquire(api);
    if (!h) return Fail("creating a libcurl handle failed");
    CURL* e = h->easy;
    api.easy_reset(e);

    Transfer t;
    t.api = &api;
    t.easy = e;
    t.sink = &req.bodySink;
    t.maxBody = opts_.maxBodyMiB << 20;
    char errbuf[CURL_ERROR_SIZE] = {};

    api.easy_setopt(e, CURLOPT_URL, req.url.c_str());
    api.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    api.easy_setopt(e, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    api.easy_setopt(e, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Only the caller's fields go out: blank out libcurl's own defaults.
    std::unique_ptr<curl_slist, SlistDeleter> list(nullptr, SlistDeleter{&api});
    auto append = [&](const std::string& line) {
      curl_slist* l = api.slist_append(list.get(), line.c_str());
      if (l) {
        (void)list.release();  // owned by the new head
        list.reset(l);
      }
    };
    for (const auto& [k, v] : req.headers.Fields()) append(v.empty() ? k + ";" : k + ": " + v);
    if (!req.headers.Has("Accept")) append("Accept:");
    if (!req.headers.Has("Content-Type")) append("Content-Type:");
    if (!req.headers.Has("Expect")) append("Expect:");
    api.easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    const std::string& m = req.method;
    bool lengthAlways = m == "POST" || m == "PUT" || m == "PATCH";
    bool hasBody = req.body && (!req.body->empty() || lengthAlways);
    if (req.stream) {
      // Read while sending, with the declared length; sent once only.
      if (req.stream->started) return Fail("the streamed request body was already sent");
      if (!req.stream->read) return Fail("the streamed request body has no reader");
      req.stream->started = true;
      t.upload = req.stream.get();
      api.easy_setopt(e, CURLOPT_POST, 1L);
      api.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.stream->length));
      api.easy_setopt(e, CURLOPT_READFUNCTION, &OnRead);
      api.easy_setopt(e, CURLOPT_READDATA, &t);
      if (m != "POST") api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "HEAD") {
      api.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hasBody || lengthAlways) {
      // libcurl keeps a pointer to the body: it must outlive the transfer.
      const char* data = req.body ? req.body->data() : "";
      size_t size = req.body ? req.body->size() : 0;
      api.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      api.easy_setopt(e, CURLOPT_POSTFIELDS, data);
      if (m != "POST") api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
      api.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      api.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }
    if (opts_.connectTimeout.count() > 0)
      api.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
    if (opts_.lowSpeedBytes > 0 && opts_.lowSpeedTime.count() > 0) {
      api.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, opts_.lowSpeedBytes);
      api.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts_.lowSpeedTime.count()));
    }

    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) api.easy_setopt(e, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) api.easy_setopt(e, CURLOPT_CAPATH, d);
    if (opts_.noProxy) {
      api.easy_setopt(e, CURLOPT_PROXY, "");
      api.easy_setopt(e, CURLOPT_NOPROXY, "*");
    }
    curl_blob certBlob{}, keyBlob{};
    if (!opts_.clientCertPem.empty()) {
      certBlob = {opts_.clientCertPem.data(), opts_.clientCertPem.size(), CURL_BLOB_COPY};
      api.easy_setopt(e, CURLOPT_SSLCERT_BLOB, &certBlob);
      api.easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    }
    if (!opts_.clientKeyPem.empty()) {
      keyBlob = {opts_.clientKeyPem.data(), opts_.clientKeyPem.size(), CURL_BLOB_COPY};
      api.easy_setopt(e, CURLOPT_SSLKEY_BLOB, &keyBlob);
      api.easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
    }
    if (pinnedDer_) {
      // The pin replaces CA, name and date checks; it is checked on a fresh
      // handshake of every request, before the request is written.
      t.pinnedDer = &*pinnedDer_;
      api.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      api.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
      api.easy_setopt(e, CURLOPT_CERTINFO, 1L);
      api.easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnPrereq);
      api.easy_setopt(e, CURLOPT_PREREQDATA, &t);
      api.easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      api.easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
      api.easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }

    if (api.multi_add_handle(h->multi, e) != CURLM_OK) return Fail("starting a libcurl transfer failed");
    auto waker = std::make_shared<Waker>();
    waker->api = &api;
    waker->multi = h->multi;
    auto cb = ctx.OnDone([waker] { waker->Wake(); });

    std::optional<Error> ended;
    CURLcode result = CURLE_OK;
    const auto deadline = ctx.Deadline();
    for (;;) {
      int running = 0;
      CURLMcode mc = api.multi_perform(h->multi, &running);
      if (mc != CURLM_OK) {
        ended = Error::Format("libcurl transfer failed ({})", static_cast<int>(mc));
        break;
      }
      if (running == 0) {
        int left = 0;
        result = CURLE_GOT_NOTHING;
        while (CURLMsg* msg = api.multi_info_read(h->multi, &left))
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
        break;
      }
      if (auto err = ctx.Err()) {
        ended = *err;
        break;
      }
      long waitMs = 1000;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        waitMs = std::clamp<long>(static_cast<long>(left), 0, waitMs);
      }
      api.multi_poll(h->multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
      if (auto err = ctx.Err()) {
        ended = *err;
        break;
      }
    }
    waker->Disarm();
    ctx.RemoveCallback(cb);
    api.multi_remove_handle(h->multi, e);

    if (ended) {
      // A transfer cut off mid-way leaves nothing worth keeping on the handle.
      return Fail(*ended);
    }
    if (result != CURLE_OK) {
      // Out of memory once the request is out and before the body: a header
      // line past libcurl's limit.
      long sent = 0;
      api.easy_getinfo(e, CURLINFO_REQUEST_SIZE, &sent);
      const bool lineTooLarge =
          (result == CURLE_OUT_OF_MEMORY || static_cast<int>(result) == kCurlTooLarge) && sent > 0 && !t.bodyStarted;
      Release(std::move(h));
      if (auto err = ctx.Err()) return Fail(*err);
      if (t.uploadError) return Fail(*t.uploadError);
      if (t.sinkError) return Fail(*t.sinkError);
      if (t.outOfMemory)
        return Fail(Error::Typed("reading the response body: cannot allocate memory",
                                 TransportError{static_cast<int>(result)}));
      if (t.bodyTooLarge)
        return Fail(Error::Typed(fmt::format("response body exceeds {} MiB", opts_.maxBodyMiB),
                                 TransportError{static_cast<int>(result)}));
      if (t.headersTooLarge || lineTooLarge)
        return Fail(Error::Typed(HeadersTooLargeText(), TransportError{static_cast<int>(result)}));
      if (t.pinMismatch)
        return Fail(Error::Typed("server certificate does not match the pinned certificate",
                                 TransportError{static_cast<int>(result)}));
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(result));
      return Fail(Error::Typed(WithoutCredentials(std::move(text), req.url), TransportError{static_cast<int>(result)}));
    }

    Response r;
    long code = 0;
    api.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    Release(std::move(h));
    r.status = static_cast<int>(code);
    r.statusText = detail::StatusText(r.status);
    for (auto& [k, v] : t.headers) r.headers.Add(std::move(k), std::move(v));
    try {
      r.body = t.body.Take();
    } catch (const std::exception&) {
      return Fail("reading the response body: cannot allocate memory");
    }
    r.url = req.url;
    return r;
  }

  ClientOptions opts_;
  std::optional<std::string> pinnedDer_;
};

}  // namespace

std::shared_ptr<HttpRequestDoer> NewClient(ClientOptions opts) { return std::make_shared<CurlClient>(std::move(opts)); }

std::shared_ptr<HttpRequestDoer> DefaultClient() {
  static const std::shared_ptr<HttpRequestDoer> client = NewClient({});
  return client;
}

}  // namespace zrk::http
