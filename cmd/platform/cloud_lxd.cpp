/*
 * Pins an LXD server's certificate for a cloud account, registers a client certificate with that
 * server, patches accounts on the platform and takes the client certificate out of the server's
 * trust store again. Onboarding works on one attribute map: registerLXDClient reads the URL and
 * token from it, lets resolveLXDServerCert settle which certificate to trust, and writes the PEM
 * texts back. mergeAttributes builds the complete map that patchCloudAccount sends and then
 * compares with the answer. Removal reads the same keys that onboarding wrote, and
 * lxdTrustRemovalNotice turns its result into text. Nothing is kept between calls except what the
 * map holds.
 */
#include "cmd/platform/cloud_lxd.hpp"

#include <unistd.h>

#include <iostream>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "cmd/confirm.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "internal/output/sink.hpp"

namespace zrk::cmd {

namespace ca = cloudaccount;

namespace {

// A null stream drops the text. The flush puts a fingerprint on screen before the question that
// refers to it.
void say(std::ostream* out, std::string_view text) {
  if (!out) return;
  *out << text;
  out->flush();
}

// Progress of the onboarding, on standard error for every caller.
void lxdProgress(std::string_view line) {
  (void)output::Stderr().Write(fmt::format("{}\n", line));  // advisory
}

// A missing key and a value of another type both read as "", so callers need only one test for an
// unusable attribute.
std::string stringAttr(const ca::Object& attrs, std::string_view key) {
  auto it = attrs.find(std::string(key));
  if (it == attrs.end() || !it->second.is_string()) return "";
  return it->second.get<std::string>();
}

// Only a JSON true counts: the string "true" or the number 1 reads as false.
bool boolAttr(const ca::Object& attrs, std::string_view key) {
  auto it = attrs.find(std::string(key));
  return it != attrs.end() && it->second.is_boolean() && it->second.get<bool>();
}

// Starting from an explicit object makes an empty map encode as {}.
json::Value toJSON(const ca::Object& m) {
  json::Value v = json::Value::object();
  for (const auto& [k, val] : m) v[k] = val;
  return v;
}

// The map as a generic document: encoded and read back, so every number
// is a double whatever form it had.
std::optional<json::Value> generic(const ca::Object& m) {
  auto text = json::TryMarshal(toJSON(m));
  if (!text) return std::nullopt;
  auto v = json::Parse(*text);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

ServerCertOptions defaultServerCertOptions(const std::string& certFile, const std::string& acceptFingerprint,
                                           bool jsonOutput) {
  // Both streams must be terminals, since the question goes to standard error and the answer comes
  // from standard input; with either one redirected, the caller needs a file or a fingerprint
  // instead.
  return ServerCertOptions{
      .certFile = certFile,
      .acceptFingerprint = acceptFingerprint,
      .interactive = !jsonOutput && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1,
      .in = &std::cin,
      .out = &std::cerr,
      .fetch = [](const std::string& url) { return lxd::FetchServerCertificate(url, lxd::kFetchTimeout); },
  };
}

Expected<std::string> resolveLXDServerCert(const std::string& serverURL, const ServerCertOptions& opts) {
  // The typed value is normalised once here, because below it is compared as plain text with what
  // Fingerprint returns. An empty result means that no fingerprint was demanded.
  const std::string accepted = lxd::NormalizeFingerprint(opts.acceptFingerprint);

  // Every path in this block returns, so a given file never leads to a fetch or a question. Naming
  // the file is itself the consent; a fingerprint given as well must still match.
  if (!opts.certFile.empty()) {
    auto pem = file::ReadUserFile(opts.ctx, opts.certFile);
    if (!pem) return WrapFail("reading --lxd-server-cert", pem.error());
    auto fp = lxd::Fingerprint(*pem);
    if (!fp) return WrapFail(fmt::format("--lxd-server-cert {}", opts.certFile), fp.error());
    if (!accepted.empty() && accepted != *fp)
      return Failf("--lxd-server-cert fingerprint {} does not match --accept-fingerprint {}", *fp, accepted);
    say(opts.out, fmt::format("Using LXD server certificate from {} (SHA-256 fingerprint {})\n", opts.certFile, *fp));
    return *pem;
  }

  // Checked only after the file branch, since a certificate from a file needs no URL.
  if (serverURL.empty()) return Fail("cannot fetch the LXD server certificate: the account has no 'lxd_server_url'");

  if (!opts.fetch) return Fail("fetching LXD server certificate: no way to fetch it");
  auto pem = opts.fetch(serverURL);
  if (!pem) return WrapFail("fetching LXD server certificate", pem.error());
  auto fp = lxd::Fingerprint(*pem);
  if (!fp) return WrapFail("LXD server certificate", fp.error());
  // The URL is the account's, as the platform stores it.
  say(opts.out, fmt::format("LXD server {} presented a certificate with SHA-256 fingerprint\n  {}\n",
                            ShowControls(serverURL), *fp));

  // A demanded fingerprint decides alone: a mismatch fails even on a terminal and does not fall
  // through to the question.
  if (!accepted.empty()) {
    if (accepted == *fp) return *pem;
    return Failf("LXD server certificate fingerprint {} does not match --accept-fingerprint {}", *fp, accepted);
  }
  if (opts.interactive) {
    if (confirmed(opts.out, opts.in,
                  "Check it against `lxc info | grep certificate_fingerprint` on the server. "
                  "Trust this certificate? [y/N]: "))
      return *pem;
    return Fail("LXD server certificate not trusted");
  }
  // By now the fetched fingerprint has been written to opts.out, so the user can compare it and
  // pass it on the next run.
  return Fail(
      "cannot confirm the LXD server certificate without a terminal; check the fingerprint on the server "
      "(`lxc info | grep certificate_fingerprint`) and pass --accept-fingerprint <sha256>, or pass "
      "--lxd-server-cert <file>");
}

Status registerLXDClient(ca::Object& attributes, const ServerCertOptions& opts) {
  const std::string url = stringAttr(attributes, ca::kLXDServerURL);
  // Copied before the key is erased below, because registration still needs the token. The erasure
  // stays in effect even when a later step fails.
  const std::string token = stringAttr(attributes, ca::kLXDToken);
  const bool allProjects = boolAttr(attributes, ca::kLXDCluster);
  if (url.empty() || token.empty())
    return Fail("LXD accounts require 'lxd_server_url' and 'lxd_token' in --attributes");
  // Mere presence of the key is refused, whatever its value, so a certificate cannot get in
  // without passing resolveLXDServerCert.
  if (attributes.contains(std::string(ca::kLXDServerCert)))
    return Failf("set {} with --lxd-server-cert or --accept-fingerprint, not --attributes",
                 gostr::Quote(ca::kLXDServerCert));

  // The token is for the LXD server only; the platform never sees it.
  attributes.erase(std::string(ca::kLXDToken));

  auto serverCert = resolveLXDServerCert(url, opts);
  if (!serverCert) return Fail(serverCert.error());

  lxdProgress("Generating LXD client certificate...");
  auto client = lxd::GenerateClientCertificate();
  if (!client) return WrapFail("generating LXD client certificate", client.error());

  lxdProgress("Registering certificate with LXD server...");
  if (auto st =
          lxd::RegisterClientCert(opts.ctx, url, *serverCert, token, client->CertPEM, client->KeyPEM, allProjects);
      !st)
    return WrapFail("registering LXD client certificate", st.error());
  lxdProgress("LXD client certificate registered successfully");

  // Stored only once the server has accepted the client certificate; after an earlier failure the
  // map holds none of these three keys.
  attributes[std::string(ca::kLXDServerCert)] = *serverCert;
  attributes[std::string(ca::kLXDClientCert)] = client->CertPEM;
  attributes[std::string(ca::kLXDClientKey)] = client->KeyPEM;
  return {};
}

Expected<ca::Object> mergeAttributes(const ca::Object& current, std::string_view changes) {
  ca::Object merged = current;
  if (changes.empty()) return merged;
  auto decoded = json::Decode<std::optional<ca::Object>>(changes);
  if (!decoded) return WrapFail("invalid attributes JSON", decoded.error());
  // The text "null" decodes to an empty optional, which must be caught before the map is
  // dereferenced.
  if (!*decoded) return merged;
  if ((*decoded)->contains(std::string(ca::kLXDServerCert)))
    return Failf("set {} with --lxd-server-cert or --refresh-lxd-server-cert, not --attributes",
                 gostr::Quote(ca::kLXDServerCert));
  // With current {"a":1,"b":2} and changes {"a":null,"b":3,"c":4} the result is {"b":3,"c":4}.
  // Removing an absent key does nothing.
  for (const auto& [k, v] : **decoded) {
    if (v.is_null()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  return merged;
}

Expected<ca::CloudAccount> patchCloudAccount(const Context& ctx, CloudAccountPatcher& patcher, std::int64_t id,
                                             const std::optional<std::string>& description,
                                             const std::optional<ca::Object>& attributes) {
  json::Value body = json::Value::object();
  // Presence of the optional counts, not its content: an empty description or an empty map is
  // still sent, and only two absent arguments give "nothing to update".
  if (description) body["description"] = *description;
  if (attributes) body["attributes"] = toJSON(*attributes);
  if (body.empty()) return Fail("nothing to update");

  auto answer = patcher.Patch(ctx, ca::AccountPath(id), body);
  if (!answer) return WrapFail(fmt::format("updating cloud account {}", id), answer.error());
  auto obj = json::Decode<ca::Object>(*answer);
  if (!obj) return WrapFail("parsing update response", obj.error());
  ca::CloudAccount account = ca::FromAPIResponse(*obj);
  // A successful answer alone does not prove that the attributes were stored, so the returned ones
  // are compared. The request has been carried out by then, and a description sent with it may
  // already have changed.
  if (attributes && !attributesEqual(*attributes, account.Attributes))
    return Failf(
        "corvane-api did not apply the attribute changes to cloud account {}; this corvane-api only updates the "
        "description",
        id);
  return account;
}

bool attributesEqual(const ca::Object& a, const ca::Object& b) {
  // Settles two empty maps without encoding anything.
  if (a.empty() && b.empty()) return true;
  auto ga = generic(a);
  auto gb = generic(b);
  // A map that cannot be encoded or read back counts as different, so patchCloudAccount reports a
  // failure in that case.
  return ga && gb && *ga == *gb;
}

LxdTrustRemoval removeAccountLXDTrust(const std::optional<ca::CloudAccount>& account,
                                      const lxd::RemoveClientCertFunc& remove) {
  if (!account || !gostr::EqualFold(account->Provider, "lxd")) return {};
  const auto& attrs = account->Attributes;
  const std::string clientCert = stringAttr(attrs, ca::kLXDClientCert);
  if (clientCert.empty()) return {};
  const std::string clientKey = stringAttr(attrs, ca::kLXDClientKey);

  // Computed before the remaining checks so that each later return can carry the fingerprint for
  // removal by hand.
  auto fp = lxd::Fingerprint(clientCert);
  if (!fp) return {"", WrapFail("account's LXD client certificate", fp.error())};

  const std::string url = stringAttr(attrs, ca::kLXDServerURL);
  const std::string serverCert = stringAttr(attrs, ca::kLXDServerCert);
  // Without the pinned server certificate there is no safe way to connect.
  if (url.empty() || serverCert.empty() || clientKey.empty())
    return {*fp, Failf("the account lacks lxd_server_url, {} or lxd_client_key, so zrk cannot reach the LXD "
                       "server safely",
                       ca::kLXDServerCert)};
  if (!remove) return {*fp, Fail("no way to remove the LXD trust certificate")};
  return {*fp, remove(url, serverCert, clientCert, clientKey)};
}

std::string lxdTrustRemovalNotice(const LxdTrustRemoval& r) {
  // A Status converts to true when it holds no error. Success with an empty fingerprint is the
  // "nothing to do" result of removeAccountLXDTrust and gives no text.
  if (r.Err) {
    if (r.Fingerprint.empty()) return "";
    return fmt::format("Removed LXD trust certificate {}\n", r.Fingerprint);
  }
  std::string text = fmt::format("Warning: could not remove the account's LXD trust certificate: {}\n",
                                 ShowControls(r.Err.error().Text()));  // the LXD server's words, among others
  if (!r.Fingerprint.empty())
    text += fmt::format("Remove it on the LXD server with: lxc config trust remove {}\n", r.Fingerprint);
  return text;
}

}  // namespace zrk::cmd
