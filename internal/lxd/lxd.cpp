/*
 * Has a client certificate trusted or removed on an LXD server, and supplies the certificates this
 * takes. RegisterClientCert and RemoveClientCert open a TrustSession, which checks the URL, key
 * pair and pinned server certificate locally and then sends its requests through one client under
 * one time limit. FetchServerCertificate works without a pin, over its own socket and TLS
 * handshake, and returns PEM in the form pinnedTLSConfig takes. OpenSSL is reached through a
 * function table, so crypto::Load must have succeeded before Loaded, sslError or an owning pointer
 * is used.
 */
#include "internal/lxd/lxd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/crypto/openssl_api.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

// The error body of the LXD API, and what "GET /1.0" tells any client,
// trusted or not; other members are ignored.
namespace zrk::lxd::detail {
struct LxdErrorBody {
  std::string error;
};
struct ServerInfo {
  // RegisterClientCert searches this for "explicit_trust_token" to choose the member that carries
  // the token.
  std::vector<std::string> apiExtensions;
  std::string auth;  // "trusted" or "untrusted": how the server sees this client
};
struct ServerInfoAnswer {
  ServerInfo metadata;
};
}  // namespace zrk::lxd::detail

template <>
struct zrk::json::Record<zrk::lxd::detail::LxdErrorBody> {
  static constexpr auto fields = std::make_tuple(json::Field("error", &zrk::lxd::detail::LxdErrorBody::error));
};
template <>
struct zrk::json::Record<zrk::lxd::detail::ServerInfo> {
  static constexpr auto fields =
      std::make_tuple(json::Field("api_extensions", &zrk::lxd::detail::ServerInfo::apiExtensions),
                      json::Field("auth", &zrk::lxd::detail::ServerInfo::auth));
};
template <>
struct zrk::json::Record<zrk::lxd::detail::ServerInfoAnswer> {
  static constexpr auto fields =
      std::make_tuple(json::Field("metadata", &zrk::lxd::detail::ServerInfoAnswer::metadata));
};

namespace zrk::lxd {

namespace {

// Owned objects exist only once the table is loaded.
template <class T, auto crypto::OpenSsl::*F>
struct Free {
  void operator()(T* p) const { (crypto::Loaded().*F)(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, &crypto::OpenSsl::EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Free<X509, &crypto::OpenSsl::X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, &crypto::OpenSsl::BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Free<BIGNUM, &crypto::OpenSsl::BN_free>>;
using SslCtx = std::unique_ptr<SSL_CTX, Free<SSL_CTX, &crypto::OpenSsl::SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Free<SSL, &crypto::OpenSsl::SSL_free>>;

// The reason of OpenSSL's oldest queued error (or `fallback`); the queue is cleared.
Error sslError(std::string_view fallback) {
  const crypto::OpenSsl& o = crypto::Loaded();
  std::string text(fallback);
  if (unsigned long e = o.ERR_get_error()) {
    if (const char* r = o.ERR_reason_error_string(e))
      text = r;
    else
      text = fmt::format("error {:#x}", e);
  }
  // Entries left behind would be taken for the cause of a later failure: SSL_get_error and the
  // ERR_peek_error test in peerCertificate read the same queue.
  o.ERR_clear_error();
  return Error::New(std::move(text));
}

// ---- text ------------------------------------------------------------------

std::string hexLower(const unsigned char* p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// ---- PEM -------------------------------------------------------------------

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string pemEncode(std::string_view type, std::string_view der) {
  std::string b64;
  b64.reserve((der.size() + 2) / 3 * 4);
  for (size_t i = 0; i < der.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(der[i]) << 16;
    // Missing bytes count as zero bits and their characters become '='. The single byte 0x4D gives
    // v = 0x4D0000, the six-bit values 19 and 16, and so "TQ==".
    if (i + 1 < der.size()) v |= static_cast<unsigned char>(der[i + 1]) << 8;
    if (i + 2 < der.size()) v |= static_cast<unsigned char>(der[i + 2]);
    b64.push_back(kB64[v >> 18 & 63]);
    b64.push_back(kB64[v >> 12 & 63]);
    b64.push_back(i + 1 < der.size() ? kB64[v >> 6 & 63] : '=');
    b64.push_back(i + 2 < der.size() ? kB64[v & 63] : '=');
  }
  std::string out = fmt::format("-----BEGIN {}-----\n", type);
  for (size_t i = 0; i < b64.size(); i += 64) out.append(b64, i, 64).push_back('\n');
  out.append(fmt::format("-----END {}-----\n", type));
  return out;
}

// Padded standard base64; line ends are skipped.
std::optional<std::string> base64Decode(std::string_view in) {
  std::string out;
  // Only the low `bits` bits of acc are still unwritten; older ones are shifted out at the top,
  // which is well defined for an unsigned value. For "TQ==" acc reaches 19 << 6 | 16 = 0x4D0 with
  // 12 bits, 0x4D is written and the last 4 bits are dropped.
  unsigned acc = 0;
  int bits = 0, chars = 0, pad = 0;
  for (char ch : in) {
    if (ch == '\r' || ch == '\n') continue;
    ++chars;
    if (ch == '=') {
      ++pad;
      continue;
    }
    if (pad) return std::nullopt;  // data after padding
    const char* p = std::strchr(kB64, ch);
    // strchr also finds the terminator of kB64, so a NUL in the input would otherwise pass as
    // digit 64.
    if (!p || ch == '\0') return std::nullopt;
    acc = acc << 6 | static_cast<unsigned>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  if (chars % 4 != 0 || pad > 2 || (pad && (chars - pad) % 4 == 1)) return std::nullopt;
  return out;
}

// One line without its end ("\n" or "\r\n") and trailing blanks, and the rest.
std::pair<std::string_view, std::string_view> getLine(std::string_view data) {
  // For "ab \r\ncd" the newline is at 4, i moves back to 3 for the '\r', the blank is trimmed, and
  // the result is "ab" and "cd". Without a newline the whole text is the line and the rest is
  // empty.
  size_t i = data.find('\n');
  size_t j;
  if (i == std::string_view::npos) {
    i = j = data.size();
  } else {
    j = i + 1;
    if (i > 0 && data[i - 1] == '\r') --i;
  }
  std::string_view line = data.substr(0, i);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return {line, data.substr(j)};
}

struct PemBlock {
  std::string type;
  std::string bytes;
};

// The first well-formed PEM block of `data` and the text after its end line;
// malformed blocks are skipped.
std::optional<std::pair<PemBlock, std::string_view>> pemDecode(std::string_view data) {
  std::string_view rest = data;
  for (;;) {
    // A begin marker counts only at the start of the text or right after a newline. After a
    // `continue` below, rest already lies past the rejected begin line, so each round makes
    // progress and the loop ends.
    if (rest.starts_with("-----BEGIN ")) {
      rest.remove_prefix(11);
    } else if (size_t at = rest.find("\n-----BEGIN "); at != std::string_view::npos) {
      rest.remove_prefix(at + 12);
    } else {
      return std::nullopt;
    }
    auto [typeLine, afterType] = getLine(rest);
    rest = afterType;
    if (!typeLine.ends_with("-----")) continue;
    typeLine.remove_suffix(5);

    bool headers = false;
    for (;;) {
      if (rest.empty()) return std::nullopt;
      auto [line, next] = getLine(rest);
      // Lines with a colon before the data are headers: they are skipped and not returned. Base64
      // has no colon, so the first data line ends the loop.
      if (line.find(':') == std::string_view::npos) break;
      headers = true;
      rest = next;
    }

    size_t endIndex, endTrailer;
    // An empty block has its end line straight after the begin line, with no newline left in rest
    // to search for; this form is accepted only without headers. 9 and 10 are the lengths of the
    // end marker without and with that newline.
    if (!headers && rest.starts_with("-----END ")) {
      endIndex = 0;
      endTrailer = 9;
    } else {
      endIndex = rest.find("\n-----END ");
      if (endIndex == std::string_view::npos) continue;
      endTrailer = endIndex + 10;
    }
    std::string_view trailer = rest.substr(endTrailer);
    // The end line has to repeat the type and its five dashes: for "CERTIFICATE" that is 11 + 5 =
    // 16 characters, with nothing but blanks after them.
    const size_t trailerLen = typeLine.size() + 5;
    if (trailer.size() < trailerLen) continue;
    std::string_view restOfEndLine = trailer.substr(trailerLen);
    trailer = trailer.substr(0, trailerLen);
    if (!trailer.starts_with(typeLine) || !trailer.ends_with("-----")) continue;
    if (!getLine(restOfEndLine).first.empty()) continue;

    std::string b64;
    for (char ch : rest.substr(0, endIndex))
      if (ch != ' ' && ch != '\t') b64.push_back(ch);
    auto bytes = base64Decode(b64);
    if (!bytes) continue;
    // Past "-----END " (the newline before it may be missing for an empty block).
    auto after = getLine(rest.substr(endIndex + 9)).second;
    return std::make_pair(PemBlock{std::string(typeLine), std::move(*bytes)}, after);
  }
}

// ---- URLs --------------------------------------------------------------------

struct Endpoint {
  std::string host;  // without brackets
  std::string port;
  // A colon marks an IPv6 address, which needs brackets to keep its colons apart from the port:
  // "::1" and "8443" give "[::1]:8443".
  std::string HostPort() const {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
    return host + ":" + port;
  }
};

Expected<Endpoint> endpointOf(std::string_view serverURL) {
  auto u = url::Parse(serverURL);
  if (!u) return WrapFail("parsing LXD server URL", u.error());
  std::string host = u->Host.value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return Failf("LXD server URL {} has no host", gostr::Quote(serverURL));
  // The scheme and path are dropped here; TrustSession::Url writes https and the path of each
  // request itself.
  return Endpoint{std::move(host), u->Port.empty() ? "8443" : u->Port};
}

// ---- the client identity ---------------------------------------------------

struct KeyPair {
  std::string certPem, keyPem;  // re-encoded, exactly what was checked
};

// What a TLS stack would accept as the client certificate and its key.
Expected<KeyPair> loadKeyPair(const std::string& certPem, const std::string& keyPem) {
  auto api = crypto::Load();
  if (!api) return Fail(api.error());
  const crypto::OpenSsl& o = **api;
  Bio cb(o.BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  X509Ptr cert(cb ? o.PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr);
  o.ERR_clear_error();
  if (!cert) return Fail("failed to find any PEM data in certificate input");
  // A key protected by a pass phrase is refused, never prompted for.
  auto noPassphrase = [](char*, int, int, void*) -> int { return 0; };
  Bio kb(o.BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  PKey key(kb ? o.PEM_read_bio_PrivateKey(kb.get(), nullptr, noPassphrase, nullptr) : nullptr);
  o.ERR_clear_error();
  if (!key) return Fail("failed to find any PEM data in key input");
  if (o.X509_check_private_key(cert.get(), key.get()) != 1) {
    o.ERR_clear_error();
    return Fail("private key does not match public key");
  }
  KeyPair kp;
  Bio out(o.BIO_new(o.BIO_s_mem()));
  if (!out || o.PEM_write_bio_X509(out.get(), cert.get()) != 1) return Fail(sslError("encoding certificate"));
  char* p = nullptr;
  // BIO_CTRL_INFO points p into the BIO's own buffer and returns its length, so the text has to be
  // copied out before the BIO is freed.
  long n = o.BIO_ctrl(out.get(), BIO_CTRL_INFO, 0, reinterpret_cast<char*>(&p));
  kp.certPem.assign(p, static_cast<size_t>(n));
  Bio kout(o.BIO_new(o.BIO_s_mem()));
  if (!kout || o.PEM_write_bio_PrivateKey(kout.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail(sslError("encoding private key"));
  n = o.BIO_ctrl(kout.get(), BIO_CTRL_INFO, 0, reinterpret_cast<char*>(&p));
  kp.keyPem.assign(p, static_cast<size_t>(n));
  // Wipes the BIO's copy of the private key before its memory is released; the copy in kp.keyPem
  // remains for the caller.
  o.OPENSSL_cleanse(p, static_cast<size_t>(n));
  return kp;
}

// The HTTP layer aborts the transfer from its pre-request hook when the
// peer's certificate is not the pinned one; nothing else aborts a pinned
// transfer that way (CURLE_ABORTED_BY_CALLBACK).
constexpr int kAbortedByCallback = 42;

// The abort code is reported as a certificate mismatch with e kept as its cause; other failures
// keep their own text. This reading holds only for a pinned client, which is what
// TrustSession::Open creates.
Error connectError(const Error& e) {
  if (auto* t = e.Find<http::TransportError>(); t && t->curlCode == kAbortedByCallback)
    return Error::Wrap("connecting to LXD server",
                       Error::WithCause("LXD server certificate does not match the trusted certificate", e));
  return Error::Wrap("connecting to LXD server", e);
}

// Past this, the error text of an LXD error body is taken from the body in
// place rather than decoded beside it; such a body holds a text, not an
// empty one.
constexpr std::size_t kDecodedErrorBytes = 1 << 20;

// Takes the answer to `req`: the error text of an LXD error body, or a
// body that is no LXD error as it came, quoted with its secrets marked
// under ctx (the command's).
Error apiError(const Context& ctx, const http::Request& req, http::Response&& r) {
  const std::string before = fmt::format("LXD API error: HTTP {}: ", r.status);
  const std::vector<std::string> secrets = http::SecretsOf(req);
  if (r.body.size() > kDecodedErrorBytes) {
    (void)json::TakeStringMember(r.body, "error");  // else the body as it came
    return corvaneerr::QuotingAnswer(ctx, secrets, before, std::move(r.body));
  }
  auto b = json::Decode<detail::LxdErrorBody>(r.body);
  if (!b || b->error.empty()) return corvaneerr::QuotingAnswer(ctx, secrets, before, std::move(r.body));
  return corvaneerr::QuotingAnswer(ctx, secrets, before, std::move(b->error));
}

// One trust call: its requests go through one client with the pin and the
// client certificate (each on a handshake of its own, checked against the
// pin), and all of them together stay within kRequestTimeout.
class TrustSession {
 public:
  // `command`: the command's context, under which refusals are marked.
  static Expected<TrustSession> Open(const Context& command, const std::string& serverURL,
                                     const std::string& serverCertPem, const std::string& clientCertPem,
                                     const std::string& clientKeyPem) {
    // These checks are local and run before a client exists, so bad input fails without touching
    // the network; their order decides which error is reported when several apply.
    auto ep = endpointOf(serverURL);
    if (!ep) return Fail(ep.error());
    auto kp = loadKeyPair(clientCertPem, clientKeyPem);
    if (!kp) return WrapFail("loading client cert/key", kp.error());
    auto opts = pinnedTLSConfig(serverCertPem);
    if (!opts) return Fail(opts.error());
    opts->clientCertPem = std::move(kp->certPem);
    opts->clientKeyPem = std::move(kp->keyPem);
    // Bounded by the session's own time-out, not by the command's cancellation.
    return TrustSession(ep->HostPort(), http::NewClient(*opts), Context::Background().WithTimeout(kRequestTimeout),
                        command);
  }

  // "https://host:port" followed by `path`.
  std::string Url(std::string_view path) const { return fmt::format("https://{}{}", hostPort_, path); }

  // Failure here means the exchange itself failed. The status of an answer is left to the caller,
  // which passes unwelcome ones to Refused.
  Expected<http::Response> Send(const http::Request& req) const {
    auto resp = client_->Do(ctx_, req);
    if (!resp) return Fail(connectError(resp.error()));
    return resp;
  }

  // The error of the answer `resp` to `req`.
  Error Refused(const http::Request& req, http::Response&& resp) const {
    return apiError(command_, req, std::move(resp));
  }

  // "GET /1.0", which the server answers for untrusted clients too.
  Expected<detail::ServerInfo> Info() const {
    http::Request req;
    req.method = "GET";
    req.url = Url("/1.0");
    auto resp = Send(req);
    if (!resp) return Fail(resp.error());
    if (resp->status != 200) return Fail(Refused(req, std::move(*resp)));
    auto answer = json::Decode<detail::ServerInfoAnswer>(resp->body);
    if (!answer) return WrapFail("reading LXD server information", answer.error());
    return std::move(answer->metadata);
  }

 private:
  TrustSession(std::string hostPort, std::shared_ptr<http::HttpRequestDoer> client, Context ctx, Context command)
      : hostPort_(std::move(hostPort)),
        client_(std::move(client)),
        ctx_(std::move(ctx)),
        command_(std::move(command)) {}

  std::string hostPort_;
  std::shared_ptr<http::HttpRequestDoer> client_;
  // ctx_ bounds the requests with one shared time limit, so a second request has only what the
  // first left over; command_ is used only for building the errors in Refused.
  Context ctx_, command_;
};

// ---- fetching a server's certificate ----------------------------------------

using Clock = std::chrono::steady_clock;

// Rounded up, so that 0.3 ms left gives 1, and 0 means the deadline has passed. The cap of 1 << 30
// keeps the value within int; poll would take a negative one as no limit.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd; fails with "i/o timeout" when the deadline passes first.
Status waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int ms = remainingMs(deadline);
    if (ms == 0) return Fail("i/o timeout");
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return {};
    if (n == 0) return Fail("i/o timeout");
    if (errno != EINTR) return Failf("poll: {}", file::ErrnoText(errno));
  }
}

// Owns the descriptor; -1 means none. A copy would close it twice, so ownership is passed on by
// swapping the numbers.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status connectTo(Fd& sock, const addrinfo* ai, Clock::time_point deadline) {
  // Stored in sock at once, so the caller's Fd closes it on each failure path. Non-blocking mode
  // is what lets the deadline govern both connect and the later handshake.
  sock.fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (sock.fd < 0) return Failf("socket: {}", file::ErrnoText(errno));
  if (::connect(sock.fd, ai->ai_addr, ai->ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return Failf("connect: {}", file::ErrnoText(errno));
  if (auto st = waitFor(sock.fd, POLLOUT, deadline); !st) return st;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return Failf("connect: {}", file::ErrnoText(err));
  return {};
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The DER of the peer's own certificate; empty when it presented none.
Expected<std::string> peerCertificate(const Endpoint& ep, Clock::time_point deadline) {
  auto api = crypto::Load();
  if (!api) return Fail(api.error());
  const crypto::OpenSsl& o = **api;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(ep.host.c_str(), ep.port.c_str(), &hints, &res); rc != 0)
    return Failf("lookup {}: {}", ep.host, gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addrs(res, freeaddrinfo);

  Fd sock;
  std::optional<Error> last;
  // Tries the addresses in turn until one connects. They share the deadline, so a hanging address
  // uses up the time of those after it; once it has passed, the loop stops with that address's
  // error.
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    Fd attempt;
    if (auto st = connectTo(attempt, ai, deadline); !st) {
      last = st.error();
      if (remainingMs(deadline) == 0) break;
      continue;
    }
    std::swap(sock.fd, attempt.fd);
    break;
  }
  if (sock.fd < 0) return Fail(last.value_or(Error::New("no address")));

  SslCtx ctx(o.SSL_CTX_new(o.TLS_client_method()));
  if (!ctx) return Fail(sslError("creating a TLS context"));
  // Only the presented certificate is wanted: its fingerprint is confirmed by the user.
  o.SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  o.SSL_CTX_ctrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  Ssl ssl(o.SSL_new(ctx.get()));
  // SSL_set_fd does not hand the descriptor over: sock still closes it, after ssl and ctx, which
  // were declared later, are gone.
  if (!ssl || o.SSL_set_fd(ssl.get(), sock.fd) != 1) return Fail(sslError("creating a TLS connection"));
  // TLS does not allow an IP address as the server name, so only host names are sent; a server
  // with several certificates chooses by it.
  if (!isIPLiteral(ep.host))  // SSL_set_tlsext_host_name
    o.SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(ep.host.c_str()));
  for (;;) {
    // SSL_connect on a non-blocking socket is repeated until it finishes. errno is reset each
    // round so that a value left from an earlier call is not reported as the cause below.
    errno = 0;
    int rc = o.SSL_connect(ssl.get());
    if (rc == 1) break;
    int why = o.SSL_get_error(ssl.get(), rc);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      if (auto st = waitFor(sock.fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline); !st)
        return WrapFail("TLS handshake", st.error());
      continue;
    }
    // With no queued error, errno decides: non-zero is a socket failure, zero means the peer ended
    // the connection in mid-handshake.
    if (why == SSL_ERROR_SYSCALL && o.ERR_peek_error() == 0) {
      int e = errno;
      if (e != 0) return Failf("TLS handshake: {}", file::ErrnoText(e));
      return Fail("TLS handshake: connection closed by peer");
    }
    return WrapFail("TLS handshake", sslError("failed"));
  }
  // The connection is dropped without a close_notify: nothing is sent after the handshake.
  X509* leaf = o.SSL_get0_peer_certificate(ssl.get());
  // The get0 call only lends the certificate, which stays owned by ssl and is not freed here.
  // FetchServerCertificate turns the empty string into an error.
  if (!leaf) return std::string();
  unsigned char* der = nullptr;
  // Given a null der, i2d_X509 allocates the buffer itself, so the bytes are copied into out and
  // the buffer goes back through CRYPTO_free.
  int n = o.i2d_X509(leaf, &der);
  if (n <= 0) return Fail(sslError("encoding the server's certificate"));
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  o.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
  return out;
}

}  // namespace

// ---- public operations ---------------------------------------------------------

Expected<std::string> hostPort(std::string_view serverURL) {
  auto ep = endpointOf(serverURL);
  if (!ep) return Fail(ep.error());
  return ep->HostPort();
}

// Text before the block is accepted, as pemDecode skips it, but only blank text may follow, so
// that one input stands for one certificate.
Expected<Certificate> ParseCertificatePEM(std::string_view pem) {
  auto api = crypto::Load();
  if (!api) return Fail(api.error());
  const crypto::OpenSsl& o = **api;
  auto block = pemDecode(pem);
  if (!block) return Fail("no PEM data found");
  if (block->first.type != "CERTIFICATE")
    return Failf("PEM block is {}, want CERTIFICATE", gostr::Quote(block->first.type));
  if (!TrimUnicodeSpace(block->second).empty()) return Fail("expected exactly one PEM certificate");
  const std::string& der = block->first.bytes;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* raw = o.d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!raw) return WrapFail("parsing certificate", sslError("malformed certificate"));
  std::shared_ptr<X509> cert(raw, o.X509_free);
  // d2i_X509 moves p past what it parsed. Stopping short of the end means extra bytes, which would
  // otherwise enter the fingerprint and the pin through Raw.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    return WrapFail("parsing certificate", Error::New("trailing data"));
  return Certificate{der, std::move(cert)};
}

Expected<std::string> Fingerprint(std::string_view certPEM) {
  auto cert = ParseCertificatePEM(certPEM);
  if (!cert) return Fail(cert.error());
  const crypto::OpenSsl& o = crypto::Loaded();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The hash covers the DER, so line breaks or text around the PEM block do not change it; its 32
  // bytes become 64 hex digits.
  if (o.EVP_Digest(cert->Raw.data(), cert->Raw.size(), md, &n, o.EVP_sha256(), nullptr) != 1)
    return Fail(sslError("SHA-256 failed"));
  return hexLower(md, n);
}

std::string NormalizeFingerprint(std::string_view fingerprint) {
  // Lower-casing comes before the prefix test, so " SHA256:AB:CD " becomes "sha256:ab:cd" and then
  // "abcd", the form Fingerprint returns. Length and digits are not checked here.
  const std::string s = LowerASCII(TrimUnicodeSpace(fingerprint));
  std::string_view v = s;
  if (v.starts_with("sha256:")) v.remove_prefix(7);
  std::string out;
  for (char c : v)
    if (c != ':' && c != ' ') out.push_back(c);
  return out;
}

Expected<http::ClientOptions> pinnedTLSConfig(const std::string& serverCertPEM) {
  auto cert = ParseCertificatePEM(serverCertPEM);
  if (!cert) return WrapFail("LXD server certificate", cert.error());
  // The client certificate and key are not set here; TrustSession::Open adds them to the returned
  // options.
  http::ClientOptions o;
  o.timeout = kRequestTimeout;
  o.noProxy = true;
  // The DER as parsed, so that the pin compares exactly these bytes.
  o.pinnedServerCertPem = pemEncode("CERTIFICATE", cert->Raw);
  return o;
}

Expected<ClientCertificate> GenerateClientCertificate() {
  auto api = crypto::Load();
  if (!api) return Fail(api.error());
  const crypto::OpenSsl& o = **api;
  PKey key(o.EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", const_cast<char*>("P-384")));
  if (!key) return WrapFail("generating private key", sslError("key generation failed"));

  unsigned char serialBytes[16];
  if (o.RAND_bytes(serialBytes, sizeof serialBytes) != 1)
    return WrapFail("generating serial number", sslError("no random bytes"));
  Bignum serial(o.BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));

  X509Ptr cert(o.X509_new());
  // Reads OpenSSL's queue when called, so each return below reports the reason of the step that
  // just failed.
  auto signingFailed = [] { return WrapFail("creating certificate", sslError("building the certificate failed")); };
  if (!cert || !serial) return signingFailed();
  if (o.X509_set_version(cert.get(), X509_VERSION_3) != 1) return signingFailed();
  if (!o.BN_to_ASN1_INTEGER(serial.get(), o.X509_get_serialNumber(cert.get()))) return signingFailed();

  // name points into cert and is not freed; entries added to it go straight into the subject.
  // Setting the same name as issuer matches the signature below, which is made with the
  // certificate's own key.
  X509_NAME* name = o.X509_get_subject_name(cert.get());
  auto add = [&](int nid, const char* value) {
    return o.X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                        0) == 1;
  };
  if (!add(NID_organizationName, "Corvane") || !add(NID_commonName, "corvane-lxd-client")) return signingFailed();
  if (o.X509_set_issuer_name(cert.get(), name) != 1) return signingFailed();

  // Valid from now for 3650 days, which is 315,360,000 seconds; the clock is read once so that
  // both ends rest on the same moment.
  const std::time_t now = std::time(nullptr);
  if (!o.ASN1_TIME_set(o.X509_getm_notBefore(cert.get()), now) ||
      !o.ASN1_TIME_set(o.X509_getm_notAfter(cert.get()), now + std::time_t{3650} * 24 * 3600))
    return signingFailed();
  if (o.X509_set_pubkey(cert.get(), key.get()) != 1) return signingFailed();

  // The key may sign and encipher keys, for client authentication only, and the certificate cannot
  // issue others. "critical" makes a verifier that does not understand an extension refuse the
  // certificate.
  const std::pair<int, const char*> exts[] = {
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "clientAuth"},
      {NID_basic_constraints, "critical,CA:FALSE"},
  };
  for (const auto& [nid, value] : exts) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    o.X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = o.X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) return signingFailed();
    int ok = o.X509_add_ext(cert.get(), ext, -1);
    o.X509_EXTENSION_free(ext);
    if (ok != 1) return signingFailed();
  }
  // Signing comes last, as the signature covers the fields and extensions set above. X509_sign
  // returns the signature's length on success, hence the test for <= 0.
  if (o.X509_sign(cert.get(), key.get(), o.EVP_sha384()) <= 0) return signingFailed();

  unsigned char* der = nullptr;
  int n = o.i2d_X509(cert.get(), &der);
  if (n <= 0) return signingFailed();
  ClientCertificate out;
  out.CertPEM = pemEncode("CERTIFICATE", std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(n)));
  o.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);

  // SEC 1 ECPrivateKey, the traditional form of an EC key.
  unsigned char* keyDer = nullptr;
  int kn = o.i2d_PrivateKey(key.get(), &keyDer);
  if (kn <= 0) return WrapFail("marshaling private key", sslError("encoding failed"));
  out.KeyPEM =
      pemEncode("EC PRIVATE KEY", std::string_view(reinterpret_cast<const char*>(keyDer), static_cast<size_t>(kn)));
  // Wipes the private key's DER before releasing it, which the public certificate above does not
  // need; the PEM copy in out goes to the caller.
  o.CRYPTO_clear_free(keyDer, static_cast<size_t>(kn), OPENSSL_FILE, OPENSSL_LINE);
  return out;
}

Status RegisterClientCert(const Context& ctx, const std::string& serverURL, const std::string& serverCertPEM,
                          const std::string& trustToken, const std::string& clientCertPEM,
                          const std::string& clientKeyPEM, bool allProjects) {
  auto session = TrustSession::Open(ctx, serverURL, serverCertPEM, clientCertPEM, clientKeyPEM);
  if (!session) return Fail(session.error());
  // Servers without "explicit_trust_token" read the token only from
  // "password" and refuse a request that carries it as "trust_token".
  auto info = session->Info();
  // A failed query ends the call before the token has been sent, since the right member name is
  // not known.
  if (!info) return Fail(info.error());
  const auto& ext = info->apiExtensions;
  const bool explicitToken = std::ranges::find(ext, "explicit_trust_token") != ext.end();

  http::Request req;
  req.method = "POST";
  req.url = session->Url("/1.0/certificates");
  if (allProjects) req.url += "?all_projects=true";
  req.headers.Set("Content-Type", "application/json");
  json::Value body = json::Value::object();
  body["type"] = "client";
  body[explicitToken ? "trust_token" : "password"] = trustToken;
  req.body = json::Marshal(body);
  req.secrets = {trustToken};

  auto resp = session->Send(req);
  if (!resp) return Fail(resp.error());
  // Other 2xx codes are reported as refusals too.
  if (resp->status == 200 || resp->status == 201) return {};
  return Fail(session->Refused(req, std::move(*resp)));
}

Status RemoveClientCert(const std::string& serverURL, const std::string& serverCertPEM,
                        const std::string& clientCertPEM, const std::string& clientKeyPEM) {
  if (auto ep = endpointOf(serverURL); !ep) return Fail(ep.error());
  auto fp = Fingerprint(clientCertPEM);
  if (!fp) return WrapFail("LXD client certificate", fp.error());
  // Its requests carry no secret beyond the client certificate, which no
  // answer can echo: their refusals have nothing to mark.
  auto session = TrustSession::Open(Context::Background(), serverURL, serverCertPEM, clientCertPEM, clientKeyPEM);
  if (!session) return Fail(session.error());

  http::Request req;
  req.method = "DELETE";
  // LXD addresses a certificate by the SHA-256 of its DER in hex, which is what Fingerprint
  // returns.
  req.url = session->Url("/1.0/certificates/" + url::PathEscape(*fp));
  auto resp = session->Send(req);
  if (!resp) return Fail(resp.error());
  switch (resp->status) {
    case 200:
    case 202:
    case 204:
    case 404:  // 404: no longer trusted
      return {};
    case 403: {
      // The server knows the client by this very certificate: once it has
      // left the trust store, the answer is 403. Only a server that says so
      // counts it as gone; a trusted but restricted client keeps the error.
      auto info = session->Info();
      // resp is still whole here, so if the query fails or answers anything but "untrusted", the
      // original 403 is what the caller sees. The query shares the session's time limit with the
      // DELETE.
      if (info && info->auth == "untrusted") return {};
      return Fail(session->Refused(req, std::move(*resp)));
    }
    default:
      return Fail(session->Refused(req, std::move(*resp)));
  }
}

Expected<std::string> FetchServerCertificate(const std::string& serverURL, std::chrono::milliseconds timeout) {
  auto ep = endpointOf(serverURL);
  if (!ep) return Fail(ep.error());
  // One deadline, fixed here, covers the connection attempts and the handshake together.
  auto der = peerCertificate(*ep, Clock::now() + timeout);
  if (!der) return WrapFail(fmt::format("connecting to LXD server {}", ep->HostPort()), der.error());
  if (der->empty()) return Failf("LXD server {} presented no certificate", ep->HostPort());
  return pemEncode("CERTIFICATE", *der);
}

}  // namespace zrk::lxd
