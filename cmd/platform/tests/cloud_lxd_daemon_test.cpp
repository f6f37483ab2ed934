// The LXD trust of cloud accounts against a real LXD daemon (Debian's lxd),
// with the loopback fake of the platform. One daemon serves every case; it
// runs only in the entry that gives the program network and mount
// namespaces of its own (zrk_cmd_lxd_daemon_test).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "cmd/platform/tests/lxd_daemon_support.hpp"
#include "cmd/platform/tests/profile_support.hpp"
#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "internal/lxd/lxd.hpp"
#include "testing/fake_server.hpp"
#include "testing/text.hpp"

namespace zrk::cmd {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::Parsed;

// Serves as the path for the list and create calls, and with "/7" appended as the path of the
// single account the update and delete cases work on.
constexpr const char* kCloudAccounts = "/admin/management/cloud_accounts";
const testkit::Fields kJSONType = {{"Content-Type", "application/json"}};

// Standard error without the SDK's info-level log records.
std::string withoutLogRecords(const std::string& err) {
  // Matches a line such as "2024/01/02 03:04:05 INFO text" together with its newline, so nothing
  // blank is left behind. Records of another level stay in the text and make an exact comparison
  // fail.
  static const std::regex logLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO [^\n]*\n)");
  return std::regex_replace(err, logLine, "");
}

// Drives the cloud account commands with a real LXD daemon on one side and the fake platform on
// the other, then checks both: what the platform was sent and what the daemon trusts. The daemon
// is shared, so its trust store keeps entries from earlier cases. Cases therefore look for a
// particular fingerprint or compare with a count they took themselves, and each gives its token or
// client a name of its own.
class LxdDaemonE2E : public testutil::PlatformHomeTest {
 protected:
  // Destroys the daemon while the test program is still running normally, not during static
  // destruction. If the cases were skipped the pointer is empty and this does nothing.
  static void TearDownTestSuite() { daemon_.reset(); }

  void SetUp() override {
    if (!testkit::InNetns() || !testkit::InMountNs())
      GTEST_SKIP() << "needs its own network and mount namespaces (zrk_cmd_lxd_daemon_test)";
    // The first case that gets here starts the daemon. After a failed start the pointer stays set,
    // so later cases don't try again but fail below with the stored error.
    if (!daemon_) {
      daemon_ = std::make_unique<lxdtest::LxdDaemon>();
      startError_ = daemon_->Start(8443);
      if (startError_) RecordProperty("lxd_start_seconds", fmt::format("{:.2f}", daemon_->StartCost().count()));
    }
    // Despite its name, startError_ converts to true after a good start. A failure here is fatal,
    // so the test body doesn't run.
    ASSERT_TRUE(startError_) << startError_.error().Text();
    PlatformHomeTest::SetUp();
    SignIn(signintest::UserJWT(3600), "r-1");
    serverFp_ = *lxd::Fingerprint(daemon_->ServerCertPem());
  }

  static lxdtest::LxdDaemon& Daemon() { return *daemon_; }

  // Reports a failure with EXPECT because gtest's ASSERT macros can't be used in a function that
  // returns a value. The case then goes on with an empty token.
  std::string Token(const std::string& name) {
    auto t = Daemon().Token(name);
    EXPECT_TRUE(t) << t.error().Text();
    return t ? *t : "";
  }
  // The empty list returned on failure can satisfy a Not(Contains) check, but the EXPECT has
  // already failed the case by then.
  std::vector<std::string> Trusted() {
    auto fps = Daemon().TrustedFingerprints();
    EXPECT_TRUE(fps) << fps.error().Text();
    return fps ? *fps : std::vector<std::string>{};
  }

  // The token is judged by the real daemon, while the platform's 201 is canned. The outcome
  // therefore turns on the LXD side, and the recorded POST shows what would have been stored.
  testutil::Result Create(const std::string& token) {
    Fake().On("POST", kCloudAccounts, {201, kJSONType, R"({"id":7,"name":"lab","provider":"lxd"})"});
    const std::string attrs = json::Value{{"lxd_server_url", Daemon().Url()}, {"lxd_token", token}}.dump();
    return Zrk(
        {"cloud", "account", "create", "lab", "--provider", "lxd", "-a", attrs, "--accept-fingerprint", serverFp_});
  }
  // What standard error shows before registering fails or succeeds.
  std::string Registering() const {
    return fmt::format(
        "LXD server {} presented a certificate with SHA-256 fingerprint\n  {}\nGenerating LXD client "
        "certificate...\nRegistering certificate with LXD server...\n",
        Daemon().Url(), serverFp_);
  }
  // A client certificate registered with a trust token, in process.
  lxd::ClientCertificate Registered(const std::string& token) {
    auto client = lxd::GenerateClientCertificate();
    EXPECT_TRUE(client) << client.error().Text();
    if (!client) return {};
    // Calls the library directly instead of the command, so the token is spent without any request
    // reaching the fake platform.
    auto st = lxd::RegisterClientCert(Context::Background(), Daemon().Url(), Daemon().ServerCertPem(), token,
                                      client->CertPEM, client->KeyPEM, false);
    EXPECT_TRUE(st) << st.error().Text();
    // Returned even when registering failed, so a non-empty certificate proves just that it was
    // generated. Callers look in the trust store for the rest.
    return *client;
  }
  // An account as `cloud account create` leaves it on the platform, its
  // client certificate trusted by the server's own hand.
  json::Value TrustedAccount(const std::string& name) {
    auto client = lxd::GenerateClientCertificate();
    EXPECT_TRUE(client) << client.error().Text();
    // Yields a null value, which callers must rule out before indexing into the account.
    if (!client) return {};
    auto st = Daemon().TrustClient(client->CertPEM, name);
    EXPECT_TRUE(st) << st.error().Text();
    // The id must stay 7 to match the paths and command arguments used by the update and delete
    // cases.
    return {{"id", 7},
            {"provider", "lxd"},
            {"name", "lab"},
            {"attributes",
             {{"lxd_server_url", Daemon().Url()},
              {"lxd_server_cert", Daemon().ServerCertPem()},
              {"lxd_client_cert", client->CertPEM},
              {"lxd_client_key", client->KeyPEM}}}};
  }
  static std::string ClientFp(const json::Value& account) {
    return *lxd::Fingerprint(account["attributes"]["lxd_client_cert"].get<std::string>());
  }

  // How the daemon sees a client with this certificate ("trusted" or "untrusted").
  std::string AuthOf(const json::Value& attrs) {
    // Pins the server certificate found in the attributes, so they must hold the daemon's real one
    // for the connection to succeed.
    auto opts = lxd::pinnedTLSConfig(attrs["lxd_server_cert"].get<std::string>());
    EXPECT_TRUE(opts) << opts.error().Text();
    if (!opts) return "";
    opts->clientCertPem = attrs["lxd_client_cert"].get<std::string>();
    opts->clientKeyPem = attrs["lxd_client_key"].get<std::string>();
    http::Request req;
    req.method = "GET";
    // LXD answers this endpoint for unknown clients too, so a removed certificate gives
    // "untrusted" rather than a failed request.
    req.url = Daemon().Url() + "/1.0";
    auto resp = http::NewClient(*opts)->Do(Context::Background(), req);
    EXPECT_TRUE(resp) << resp.error().Text();
    if (!resp) return "";
    return Parsed(resp->body)["metadata"].value("auth", "");
  }

  testutil::Result Delete(const json::Value& account) {
    Fake().On("GET", kCloudAccounts, {200, kJSONType, json::Value::array({account}).dump()});
    Fake().On("DELETE", std::string(kCloudAccounts) + "/7", {204, {}, ""});
    return Zrk({"cloud", "account", "delete", "7", "--force"});
  }

  std::string serverFp_;

 private:
  static inline std::unique_ptr<lxdtest::LxdDaemon> daemon_;
  static inline Status startError_;
};

TEST_F(LxdDaemonE2E, CreateWithAFreshTokenIsTrustedWithTheStoredCertificate) {
  auto r = Create(Token("zrk-fresh"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Cloud account 'lab' created\n"));
  EXPECT_THAT(r.err, StartsWith(Registering() + "LXD client certificate registered successfully\n"));

  json::Value attrs = Parsed(Fake().RequestsTo(kCloudAccounts).back().body)["additional_attributes"];
  EXPECT_FALSE(attrs.contains("lxd_token"));
  EXPECT_EQ(attrs["lxd_server_cert"], Daemon().ServerCertPem());
  EXPECT_THAT(Trusted(), Contains(*lxd::Fingerprint(attrs["lxd_client_cert"].get<std::string>())));
  // Finding the fingerprint shows the certificate was registered; connecting with it also shows
  // that the stored private key belongs to it.
  EXPECT_EQ(AuthOf(attrs), "trusted");
}

TEST_F(LxdDaemonE2E, ATokenUsedTwiceIsRefusedByTheServer) {
  const std::string token = Token("zrk-twice");
  auto first = Registered(token);
  ASSERT_FALSE(first.CertPEM.empty());
  ASSERT_THAT(Trusted(), Contains(*lxd::Fingerprint(first.CertPEM)));
  // Counted after the first use, so the refused second attempt must leave the number unchanged.
  const auto trusted = Trusted().size();

  auto again = Create(token);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, Registering() +
                           "Error: registering LXD client certificate: LXD API error: HTTP 403: No matching "
                           "certificate add operation found\n");
  EXPECT_EQ(Trusted().size(), trusted);
  // The fake was ready to answer 201, so an empty list shows that the command stopped before
  // creating the account.
  EXPECT_TRUE(Fake().RequestsTo(kCloudAccounts).empty());
}

TEST_F(LxdDaemonE2E, AnExpiredTokenIsRefusedByTheServer) {
  // The expiry is fixed when the token is made; "0S" makes it expire at once.
  ASSERT_TRUE(Daemon().Lxc({"config", "set", "core.remote_token_expiry", "0S"}));
  const std::string token = Token("zrk-expired");
  // Restores the setting for the other cases sharing the daemon. It has to come after the token is
  // made, since the token keeps the expiry it was given then.
  ASSERT_TRUE(Daemon().Lxc({"config", "unset", "core.remote_token_expiry"}));
  const auto trusted = Trusted().size();

  auto r = Create(token);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Registering() +
                       "Error: registering LXD client certificate: LXD API error: HTTP 500: Failed during search for "
                       "certificate add token operation: Token has expired\n");
  EXPECT_EQ(Trusted().size(), trusted);
  EXPECT_TRUE(Fake().RequestsTo(kCloudAccounts).empty());
}

TEST_F(LxdDaemonE2E, UpdateRepinsTheServerCertificateAndLeavesTheTrustStore) {
  json::Value account = TrustedAccount("zrk-update");
  ASSERT_FALSE(account.is_null());
  // Copied before the server certificate is overwritten, so it holds the real one and serves as
  // the expected result.
  json::Value want = account["attributes"];
  account["attributes"]["lxd_server_cert"] = "OLD-PEM";
  Fake().On("GET", kCloudAccounts, {200, kJSONType, json::Value::array({account}).dump()});
  json::Value applied = account;
  applied["attributes"] = want;
  Fake().On("PATCH", std::string(kCloudAccounts) + "/7", {200, kJSONType, applied.dump()});

  auto r = Zrk({"cloud", "account", "update", "7", "--accept-fingerprint", serverFp_});
  ASSERT_EQ(r.status, 0) << r.err;
  // An exact match: any line about generating or registering a client certificate would fail it,
  // as updating must keep the existing client.
  EXPECT_EQ(r.err, fmt::format("LXD server {} presented a certificate with SHA-256 fingerprint\n  {}\n", Daemon().Url(),
                               serverFp_));
  auto patches = Fake().RequestsTo(std::string(kCloudAccounts) + "/7");
  ASSERT_EQ(patches.size(), 1u);
  // Compares the whole body, so the client certificate and key must be sent back unchanged beside
  // the new server certificate.
  EXPECT_EQ(Parsed(patches[0].body), (json::Value{{"attributes", want}}));
  EXPECT_THAT(Trusted(), Contains(ClientFp(applied)));
  EXPECT_EQ(AuthOf(want), "trusted");
}

TEST_F(LxdDaemonE2E, DeleteTakesTheCertificateOutOfTheTrustStore) {
  json::Value account = TrustedAccount("zrk-delete");
  ASSERT_FALSE(account.is_null());
  const std::string fp = ClientFp(account);
  // Without this, the absence checked after deleting could hold for a certificate that was never
  // trusted.
  ASSERT_THAT(Trusted(), Contains(fp));

  auto r = Delete(account);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutLogRecords(r.err), fmt::format("Removed LXD trust certificate {}\n", fp));
  EXPECT_EQ(r.out, "Cloud account 7 deleted\n");
  EXPECT_THAT(Trusted(), Not(Contains(fp)));
  EXPECT_EQ(AuthOf(account["attributes"]), "untrusted");
}

TEST_F(LxdDaemonE2E, DeleteAfterTheServerRemovedTheCertificateNeedsNoHandWork) {
  json::Value account = TrustedAccount("zrk-gone");
  ASSERT_FALSE(account.is_null());
  const std::string fp = ClientFp(account);
  // Removes the trust behind the command's back, so the deletion meets a certificate the server no
  // longer knows.
  ASSERT_TRUE(Daemon().Lxc({"config", "trust", "remove", fp}));

  auto r = Delete(account);
  ASSERT_EQ(r.status, 0) << r.err;
  // The same message as for an ordinary removal: a certificate already gone counts as removed, and
  // the account is still deleted.
  EXPECT_EQ(withoutLogRecords(r.err), fmt::format("Removed LXD trust certificate {}\n", fp));
  EXPECT_EQ(r.out, "Cloud account 7 deleted\n");
  EXPECT_THAT(Trusted(), Not(Contains(fp)));
}

}  // namespace
}  // namespace zrk::cmd
