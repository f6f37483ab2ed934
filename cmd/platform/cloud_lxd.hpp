#pragma once
// LXD trust of cloud accounts: which server certificate an account pins,
// the client certificate registered with the server for a new account,
// attribute changes sent with a PATCH (and checked to have been applied),
// and the client certificate taken out of the server's trust store again.
//
// Site deployment onboards its LXD account through defaultServerCertOptions
// and registerLXDClient as well.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "internal/lxd/lxd.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"

namespace zrk::cmd {

// Fetches the certificate that the server at a URL presents, as PEM text.
using ServerCertFetch = std::function<Expected<std::string>(const std::string& serverURL)>;

// How a server certificate may be obtained and confirmed.
struct ServerCertOptions {
  std::string certFile;           // PEM file of the certificate to trust; empty for none
  std::string acceptFingerprint;  // SHA-256 the certificate must have, as typed; empty for none
  bool interactive = false;       // the user may be asked to confirm a fetched certificate
  std::istream* in = nullptr;     // where the answer is read
  std::ostream* out = nullptr;    // fingerprint notices and the question
  ServerCertFetch fetch;
  Context ctx = Context::Background();  // the command's: ends the read of certFile and the marking of a refusal
};

// certFile and acceptFingerprint as given; interactive only without JSON
// output and with standard input and standard error on a terminal; in
// standard input, out standard error; fetch lxd::FetchServerCertificate with
// lxd::kFetchTimeout. Callers may replace out.
ServerCertOptions defaultServerCertOptions(const std::string& certFile, const std::string& acceptFingerprint,
                                           bool jsonOutput);

// The PEM text of the server certificate to trust: the file when one is
// given (the server is not contacted), else the certificate fetched from
// serverURL once its fingerprint is accepted or confirmed.
Expected<std::string> resolveLXDServerCert(const std::string& serverURL, const ServerCertOptions& opts);

// Onboards a new LXD account in place: takes lxd_token out of the map (it
// goes only to the LXD server), resolves the server certificate, makes a
// client certificate and registers it; on success the map holds
// lxd_server_cert, lxd_client_cert and lxd_client_key. Progress lines go to
// standard error whatever opts.out is.
Status registerLXDClient(cloudaccount::Object& attributes, const ServerCertOptions& opts);

// A copy of current with the changes (a JSON object; null removes a key,
// any other value replaces the whole old value) applied. Empty changes give
// the copy; "null" changes nothing.
Expected<cloudaccount::Object> mergeAttributes(const cloudaccount::Object& current, std::string_view changes);

// Sends the PATCH of one account; RestClient is the usual one.
class CloudAccountPatcher {
 public:
  virtual ~CloudAccountPatcher() = default;
  // The raw body of the answer.
  virtual Expected<std::string> Patch(const Context& ctx, const std::string& path, const json::Value& body) = 0;
};

// The platform's REST transport as a patcher.
class RestPatcher final : public CloudAccountPatcher {
 public:
  explicit RestPatcher(client::RestClient c) : client_(std::move(c)) {}
  Expected<std::string> Patch(const Context& ctx, const std::string& path, const json::Value& body) override {
    return client_.Patch(ctx, path, body);
  }

 private:
  client::RestClient client_;
};

// Sends the description and/or the complete attribute map; when a map was
// sent, fails unless the answer's attributes equal it.
Expected<cloudaccount::CloudAccount> patchCloudAccount(const Context& ctx, CloudAccountPatcher& patcher,
                                                       std::int64_t id, const std::optional<std::string>& description,
                                                       const std::optional<cloudaccount::Object>& attributes);

// Equal as JSON documents read back generically (every number a double);
// two empty maps are equal.
bool attributesEqual(const cloudaccount::Object& a, const cloudaccount::Object& b);

// The outcome of taking an account's client certificate out of the LXD
// server's trust store. Fingerprint is set whenever a client certificate
// was found, also when Err is set, so the user can remove it by hand.
struct LxdTrustRemoval {
  std::string Fingerprint;
  Status Err;
};

// Nothing to do for a missing or non-LXD account or one without a client
// certificate. The server is contacted only with its pinned certificate.
LxdTrustRemoval removeAccountLXDTrust(const std::optional<cloudaccount::CloudAccount>& account,
                                      const lxd::RemoveClientCertFunc& remove);

// What the user is told on standard error about a removal: a warning (with
// the lxc command when the fingerprint is known), the removed certificate,
// or nothing.
std::string lxdTrustRemovalNotice(const LxdTrustRemoval& r);

}  // namespace zrk::cmd
