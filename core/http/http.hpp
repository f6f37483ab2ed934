#pragma once
// HTTP values and the sender interface shared by the generated client and the
// SDK services. The libcurl sender lives behind NewClient(); libcurl itself is
// loaded on the first request, so programs that send nothing never pay for it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::http {

// Ordered, case-insensitive multi-map of header fields.
class Headers {
 public:
  // First value of `name`, or nullopt.
  std::optional<std::string> Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name with one value.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Fills up to n bytes of buf and returns how many it wrote; 0 means the end.
using BodyReader = std::function<Expected<std::size_t>(char* buf, std::size_t n)>;

// A request body read while it is sent, never held whole. It declares its
// length (Content-Length); a reader that ends early, or fails, fails the
// request. It can be sent once: a second send fails instead of sending a
// partial body again.
struct BodyStream {
  BodyReader read;
  std::uint64_t length = 0;
  bool started = false;  // set by the sender
};

// A reader over an input stream (its failure is an error, never an exception).
BodyReader ReaderOf(std::shared_ptr<std::istream> in);

struct Request {
  std::string method = "GET";
  std::string url;  // absolute, already escaped
  Headers headers{};
  std::optional<std::string> body{};  // nullopt: no body at all
  // When set, the body is read from here while sending (`body` is unused).
  std::shared_ptr<BodyStream> stream{};
  // When set, the body of an answer with status 200 is handed over piece by
  // piece as it arrives instead of being kept in Response::body (which then
  // stays empty); a failure stops the transfer and is the request's error.
  // Bodies of other statuses are kept as usual.
  std::function<Status(std::string_view)> bodySink{};
  // When set, no redirect to another origin (scheme, host and port) is
  // followed, whatever its status: for requests that are credentials
  // throughout (sign-in, token refresh).
  bool ownOriginOnly = false;
  // The values this request carries that no quote of its answer may show
  // (a token of its form, a password in its body), named where the request
  // is made. The credential of its Authorization header counts without
  // being named (SecretsOf).
  std::vector<std::string> secrets{};
};

// What no quote of an answer to `req` may show: req.secrets and the
// credential of its Authorization header, whatever its scheme (a bearer
// token; Basic credentials as sent, and the "user:password" and the
// password they stand for).
std::vector<std::string> SecretsOf(const Request& req);

struct Response {
  int status = 0;
  std::string statusText{};  // "200 OK": the code and its standard reason phrase
  Headers headers{};
  std::string body{};  // read whole
  std::string url{};   // final URL after redirects
};

// Payload of transport failures (connection, TLS, time-out), found on the
// chain of the error a Doer returns.
struct TransportError {
  int curlCode = 0;
};

// Payload of a redirect that was not followed because it leads to another
// origin, or from https to http: `host` is where it points ("host:port").
struct RedirectRefused {
  std::string host;
};

// The sender of HTTP requests.
class HttpRequestDoer {
 public:
  virtual ~HttpRequestDoer() = default;
  // Sends one request under ctx and reads the whole answer. A status of 4xx
  // or 5xx is a Response, not an error. Headers of more than 100 KiB in all
  // fail with "response headers exceed 100 KiB".
  virtual Expected<Response> Do(const Context& ctx, const Request& req) = 0;
  // Closes idle connections; the doer stays usable.
  virtual void CloseIdleConnections() {}
};

struct ClientOptions {
  // Whole-request time-out (connect, send, read the answer); 0: none.
  std::chrono::milliseconds timeout{0};
  // Redirects are followed (up to 10), never carrying Authorization or
  // Cookie to another host, and never from https to http (a RedirectRefused
  // error). A 307 or 308, which sends the body again, is followed only within
  // the request's origin; one to another origin ends the request with a
  // RedirectRefused error, as does any redirect there of a request with
  // ownOriginOnly.
  bool followRedirects = true;
  // An answer body is read into memory up to this many MiB; a longer one
  // fails with "response body exceeds <n> MiB".
  std::size_t maxBodyMiB = 256;
  // Optional TLS client identity and pinned server certificate (PEM), for
  // peers that are trusted by certificate rather than by CA.
  std::string clientCertPem{};
  std::string clientKeyPem{};
  std::string pinnedServerCertPem{};
  bool noProxy = false;
  // Time allowed to connect; 0: libcurl's default.
  std::chrono::milliseconds connectTimeout{0};
  // Stall guard: the transfer fails when fewer than lowSpeedBytes a second
  // move for lowSpeedTime. 0: no guard.
  long lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};
};

// A libcurl-backed doer; connections are reused within one client.
std::shared_ptr<HttpRequestDoer> NewClient(ClientOptions opts = {});

// The process-wide client with no time-out of its own.
std::shared_ptr<HttpRequestDoer> DefaultClient();

// A form body: keys in sorted order, values URL-encoded as HTML forms do.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// Builds a form POST (Content-Type application/x-www-form-urlencoded).
Request FormPost(std::string url, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zrk::http
