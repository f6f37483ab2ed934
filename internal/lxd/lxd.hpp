#pragma once
// Trust between zrk and an LXD server, without any certificate authority:
// a self-signed client certificate, the server's certificate fetched so that
// a user can confirm its SHA-256 fingerprint, that certificate pinned for
// every later connection, and the client certificate added to or removed
// from the server's trust store ("/1.0/certificates").
//
// Nothing is kept between calls and nothing is logged: the private key and
// the trust token only travel to the LXD server.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "core/base/error.hpp"
#include "core/http/http.hpp"

namespace zrk::lxd {

// The whole exchange of one trust call.
inline constexpr std::chrono::seconds kRequestTimeout{30};
// Connecting and the handshake when fetching a server's certificate.
inline constexpr std::chrono::seconds kFetchTimeout{15};

// A new client identity. KeyPEM is a secret: store it, never show it.
struct ClientCertificate {
  std::string CertPEM;  // one "CERTIFICATE" block
  std::string KeyPEM;   // one "EC PRIVATE KEY" block (SEC 1, with curve and public key)
};

// ECDSA P-384, random 128-bit serial, subject O=Corvane CN=corvane-lxd-client,
// self-signed with SHA-384, valid for 3650 days from now, client
// authentication only, not a CA.
Expected<ClientCertificate> GenerateClientCertificate();

// Adds the client certificate to the server's trust store with a one-time
// trust token; allProjects registers it with "?all_projects=true". The
// server must present exactly serverCertPEM. The server is asked first
// ("GET /1.0", with the same pin and client certificate) which member
// carries the token: "trust_token" when it lists the API extension
// "explicit_trust_token", else "password" (LXD 5.0). The requests are bounded
// by their own time-out; ctx, the command's, ends the marking of a refusal
// (corvaneerr::Quotable), which never shows the token.
Status RegisterClientCert(const Context& ctx, const std::string& serverURL, const std::string& serverCertPEM,
                          const std::string& trustToken, const std::string& clientCertPEM,
                          const std::string& clientKeyPEM, bool allProjects);

// Removes the client certificate from the server's trust store; a
// certificate the server no longer trusts counts as removed: a 404, or a
// 403 after which "GET /1.0" with the same certificate says "untrusted".
Status RemoveClientCert(const std::string& serverURL, const std::string& serverCertPEM,
                        const std::string& clientCertPEM, const std::string& clientKeyPEM);

// The shape of RemoveClientCert, for callers that take the removal as a value.
using RemoveClientCertFunc = std::function<Status(const std::string& serverURL, const std::string& serverCertPEM,
                                                  const std::string& clientCertPEM, const std::string& clientKeyPEM)>;

// The certificate the server presents, as one "CERTIFICATE" PEM block. The
// chain and name are not verified and nothing is sent after the handshake:
// the result is only good for showing its fingerprint to be confirmed.
Expected<std::string> FetchServerCertificate(const std::string& serverURL, std::chrono::milliseconds timeout);

// A parsed X.509 certificate and its DER bytes exactly as they were read.
struct Certificate {
  std::string Raw;
  std::shared_ptr<X509> Parsed;
};

// Exactly one "CERTIFICATE" block; text before it is skipped, only blanks
// may follow it.
Expected<Certificate> ParseCertificatePEM(std::string_view pem);

// SHA-256 of the certificate's DER: 64 lower-case hexadecimal digits.
Expected<std::string> Fingerprint(std::string_view certPEM);

// A fingerprint as users type it ("SHA256:AB:CD ...") in the form that
// Fingerprint gives. Malformed text is passed on and simply never matches.
std::string NormalizeFingerprint(std::string_view fingerprint);

// HTTP client settings that trust exactly serverCertPEM (byte-equal DER;
// no chain, name or date checks), use no proxy and bound the exchange to
// kRequestTimeout.
Expected<http::ClientOptions> pinnedTLSConfig(const std::string& serverCertPEM);

// "host:port" for dialling ("[v6]:port" for IPv6 literals); port 8443 when
// the URL gives none.
Expected<std::string> hostPort(std::string_view serverURL);

}  // namespace zrk::lxd
