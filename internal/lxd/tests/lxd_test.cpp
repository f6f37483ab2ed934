#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "internal/lxd/lxd.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "testing/fake_server.hpp"

namespace zrk::lxd {
namespace {

using namespace std::chrono_literals;
using testkit::Answer;

// The type and DER bytes of the first PEM block, read by OpenSSL itself.
std::pair<std::string, std::string> PemBlockOf(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char *name = nullptr, *header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  std::pair<std::string, std::string> out;
  if (PEM_read_bio(b, &name, &header, &data, &len) == 1) {
    out = {name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))};
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(b);
  return out;
}

std::string Entry(X509_NAME* name, int nid) {
  int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return "";
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

std::string SerialHex(X509* c) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(c), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

TEST(GenerateClientCertificateTest, CertificateHasTheDeclaredProperties) {
  auto made = GenerateClientCertificate();
  ASSERT_TRUE(made) << made.error().Text();
  const std::time_t before = std::time(nullptr);

  EXPECT_TRUE(made->CertPEM.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(made->CertPEM.ends_with("\n-----END CERTIFICATE-----\n"));
  auto cert = ParseCertificatePEM(made->CertPEM);
  ASSERT_TRUE(cert) << cert.error().Text();
  X509* c = cert->Parsed.get();

  EXPECT_EQ(X509_get_version(c), X509_VERSION_3);
  EVP_PKEY* pub = X509_get0_pubkey(c);
  char group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(pub, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "secp384r1");

  X509_NAME* subject = X509_get_subject_name(c);
  EXPECT_EQ(X509_NAME_entry_count(subject), 2);
  EXPECT_EQ(Entry(subject, NID_commonName), "corvane-lxd-client");
  EXPECT_EQ(Entry(subject, NID_organizationName), "Corvane");
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(c)), 0);
  EXPECT_EQ(X509_verify(c, pub), 1);  // signed by its own key
  EXPECT_EQ(X509_get_signature_nid(c), NID_ecdsa_with_SHA384);

  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(c), nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);

  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(c), X509_get0_notAfter(c)), 1);
  EXPECT_EQ(days, 3650);
  EXPECT_EQ(secs, 0);
  std::time_t early = before - 5, late = before + 5;
  EXPECT_GT(X509_cmp_time(X509_get0_notBefore(c), &early), 0);
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(c), &late), 0);

  EXPECT_EQ(X509_get_ext_count(c), 3);
  EXPECT_EQ(X509_get_key_usage(c), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(c), static_cast<uint32_t>(XKU_SSL_CLIENT));
  EXPECT_TRUE(X509_get_extension_flags(c) & EXFLAG_BCONS);
  EXPECT_EQ(X509_check_ca(c), 0);
  EXPECT_TRUE(X509_EXTENSION_get_critical(X509_get_ext(c, X509_get_ext_by_NID(c, NID_basic_constraints, -1))));
  EXPECT_TRUE(X509_EXTENSION_get_critical(X509_get_ext(c, X509_get_ext_by_NID(c, NID_key_usage, -1))));
}

TEST(GenerateClientCertificateTest, KeyIsSec1WithCurveAndPublicKey) {
  auto made = GenerateClientCertificate();
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(made->KeyPEM.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(made->KeyPEM.ends_with("\n-----END EC PRIVATE KEY-----\n"));
  auto [type, der] = PemBlockOf(made->KeyPEM);
  EXPECT_EQ(type, "EC PRIVATE KEY");
  // ECPrivateKey ::= SEQUENCE { version 1, privateKey OCTET STRING (48),
  //   [0] secp384r1, [1] BIT STRING (uncompressed point) }
  ASSERT_EQ(der.size(), 167u);
  auto at = [&](size_t off, std::string_view want) { return der.substr(off, want.size()) == want; };
  EXPECT_TRUE(at(0, "\x30\x81\xa4\x02\x01\x01\x04\x30"));
  EXPECT_TRUE(at(56, std::string_view("\xa0\x07\x06\x05\x2b\x81\x04\x00\x22", 9)));
  EXPECT_TRUE(at(65, std::string_view("\xa1\x64\x03\x62\x00\x04", 6)));

  BIO* b = BIO_new_mem_buf(made->KeyPEM.data(), static_cast<int>(made->KeyPEM.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(key, nullptr);
  auto cert = ParseCertificatePEM(made->CertPEM);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_check_private_key(cert->Parsed.get(), key), 1);
  EVP_PKEY_free(key);
}

TEST(GenerateClientCertificateTest, EachCallMakesANewKeyAndSerial) {
  auto a = GenerateClientCertificate();
  auto b = GenerateClientCertificate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->KeyPEM, b->KeyPEM);
  auto ca = ParseCertificatePEM(a->CertPEM);
  auto cb = ParseCertificatePEM(b->CertPEM);
  ASSERT_TRUE(ca && cb);
  EXPECT_NE(SerialHex(ca->Parsed.get()), SerialHex(cb->Parsed.get()));
  EXPECT_NE(*Fingerprint(a->CertPEM), *Fingerprint(b->CertPEM));
}

TEST(FingerprintTest, IsSha256OfTheDERInLowerCaseHex) {
  auto made = GenerateClientCertificate();
  ASSERT_TRUE(made);
  auto fp = Fingerprint(made->CertPEM);
  ASSERT_TRUE(fp) << fp.error().Text();
  auto cert = ParseCertificatePEM(made->CertPEM);
  unsigned char md[32];
  unsigned int n = 0;
  ASSERT_EQ(X509_digest(cert->Parsed.get(), EVP_sha256(), md, &n), 1);
  std::string want;
  for (unsigned i = 0; i < n; ++i) want += fmt::format("{:02x}", md[i]);
  EXPECT_EQ(*fp, want);
  EXPECT_EQ(PemBlockOf(made->CertPEM).second, cert->Raw);

  auto bad = Fingerprint("nothing here");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "no PEM data found");
}

TEST(NormalizeFingerprintTest, AcceptsTheFormsUsersType) {
  const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string colons;
  for (size_t i = 0; i < fp.size(); i += 2) colons += (i ? ":" : "") + fp.substr(i, 2);
  std::string upper = colons;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::pair<std::string, std::string> cases[] = {
      {fp, fp},
      {"  SHA256:" + upper + "\n", fp},
      {"sha256:" + fp, fp},
      {"Sha256: 01 23 45", "012345"},
      {"\u00a0" + fp + "\t", fp},
      {"sha256:", ""},
      {"xx-yy", "xx-yy"},
      {"md5:abc", "md5abc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeFingerprint(in), want) << in;
}

class ParseCertificatePEMTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto a = GenerateClientCertificate();
    auto b = GenerateClientCertificate();
    ASSERT_TRUE(a && b);
    certA = new ClientCertificate(*a);
    certB = new ClientCertificate(*b);
  }
  static void TearDownTestSuite() {
    delete certA;
    delete certB;
  }
  static ClientCertificate* certA;
  static ClientCertificate* certB;
};
ClientCertificate* ParseCertificatePEMTest::certA = nullptr;
ClientCertificate* ParseCertificatePEMTest::certB = nullptr;

TEST_F(ParseCertificatePEMTest, Table) {
  const std::string& pem = certA->CertPEM;
  std::string crlf;
  for (char ch : pem) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::string broken = pem;
  broken[40] = '*';
  const std::string notACert = "-----BEGIN CERTIFICATE-----\nAQIDBA==\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string name, text, err;  // err empty: parses to certA
  };
  const Case cases[] = {
      {"plain", pem, ""},
      {"comment lines before", "# server cert\n# of lxd-1\n" + pem, ""},
      {"trailing blank lines", pem + "\n\n  \n", ""},
      {"crlf", crlf, ""},
      {"two certificates", pem + certB->CertPEM, "expected exactly one PEM certificate"},
      {"private key", certA->KeyPEM, "PEM block is \"EC PRIVATE KEY\", want CERTIFICATE"},
      {"no block", "just text\n", "no PEM data found"},
      {"empty", "", "no PEM data found"},
      {"bad base64 only", broken, "no PEM data found"},
      {"bad block then good", broken + pem, ""},
      {"not x509", notACert, "parsing certificate: "},
  };
  for (const auto& c : cases) {
    auto got = ParseCertificatePEM(c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->Raw, PemBlockOf(pem).second) << c.name;
      EXPECT_NE(got->Parsed, nullptr);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Text().starts_with(c.err)) << c.name << ": " << got.error().Text();
      if (!c.err.ends_with(": ")) {
        EXPECT_EQ(got.error().Text(), c.err) << c.name;
      }
    }
  }
}

TEST(HostPortTest, Table) {
  struct Case {
    std::string url, want, err;
  };
  const Case cases[] = {
      {"https://lxd.example", "lxd.example:8443", ""},
      {"https://lxd.example:9443/1.0", "lxd.example:9443", ""},
      {"https://10.1.2.3", "10.1.2.3:8443", ""},
      {"https://[fd00::1]", "[fd00::1]:8443", ""},
      {"https://[fd00::1]:7443", "[fd00::1]:7443", ""},
      {"http://lxd.example", "lxd.example:8443", ""},  // the scheme is not looked at
      {"lxd.example:8443", "", "LXD server URL \"lxd.example:8443\" has no host"},
      {"", "", "LXD server URL \"\" has no host"},
      {"https://", "", "LXD server URL \"https://\" has no host"},
      {"10.1.2.3:8443", "", "parsing LXD server URL: "},
      {"https://lxd.example:port", "", "parsing LXD server URL: "},
  };
  for (const auto& c : cases) {
    auto got = hostPort(c.url);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url << " gave " << *got;
      EXPECT_TRUE(got.error().Text().starts_with(c.err)) << c.url << ": " << got.error().Text();
    }
  }
}

TEST(PinnedTLSConfigTest, PinsTheParsedCertificateWithoutProxy) {
  auto made = GenerateClientCertificate();
  ASSERT_TRUE(made);
  auto opts = pinnedTLSConfig("# note\n" + made->CertPEM);
  ASSERT_TRUE(opts) << opts.error().Text();
  EXPECT_EQ(opts->timeout, std::chrono::milliseconds(30s));
  EXPECT_TRUE(opts->noProxy);
  EXPECT_EQ(PemBlockOf(opts->pinnedServerCertPem).second, PemBlockOf(made->CertPEM).second);
  EXPECT_TRUE(opts->clientCertPem.empty());

  auto bad = pinnedTLSConfig(made->KeyPEM);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "LXD server certificate: PEM block is \"EC PRIVATE KEY\", want CERTIFICATE");
}

// An LXD server stand-in: its own untrusted, expired certificate for another
// name, and only the generated client certificate admitted (so every request
// it records came with that certificate).
class LxdServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = GenerateClientCertificate();
    ASSERT_TRUE(made) << made.error().Text();
    client = *made;
    auto ca = testkit::TestCa::Create();
    ASSERT_TRUE(ca) << ca.error().Text();
    lxdCa = *ca;
    auto cert = lxdCa->Issue({.dnsNames = {"lxd-1.invalid"}, .expired = true});
    ASSERT_TRUE(cert) << cert.error().Text();
    serverCert = cert->certPem;
    clientCaFile = lxdCa->Dir() + "/lxd-trusted-client.pem";
    std::ofstream(clientCaFile) << client.CertPEM;

    server =
        std::make_unique<testkit::FakeServer>(testkit::FakeServerOptions{.clientCaFile = clientCaFile, .cert = *cert});
    ASSERT_TRUE(server->Start());
    url = fmt::format("https://127.0.0.1:{}", server->Port());
  }
  void TearDown() override { server.reset(); }

  ClientCertificate client;
  std::shared_ptr<testkit::TestCa> lxdCa;
  std::string serverCert, clientCaFile, url;
  std::unique_ptr<testkit::FakeServer> server;
};

// What "GET /1.0" answers: LXD 5.0 lacks "explicit_trust_token".
Answer ServerInfo(bool explicitTrustToken, std::string_view auth = "untrusted") {
  json::Value ext = json::Value::array({"certificate_update", "network"});
  if (explicitTrustToken) ext.push_back("explicit_trust_token");
  json::Value v = {{"type", "sync"},
                   {"status_code", 200},
                   {"metadata", {{"api_extensions", ext}, {"api_version", "1.0"}, {"auth", auth}}}};
  return {.status = 200, .body = v.dump()};
}

TEST_F(LxdServerTest, RegisterSendsTheTokenInTheServersDialectAndClassifiesAnswers) {
  struct Case {
    bool explicitTrustToken;
    Answer answer;
    bool allProjects;
    std::string err;  // empty: success
  };
  const Case cases[] = {
      {true, {.status = 201, .body = "{}"}, false, ""},
      {false, {.status = 201, .body = "{}"}, false, ""},
      {false, {.status = 200}, true, ""},
      {true, {.status = 202, .body = R"({"type":"async"})"}, false, R"(LXD API error: HTTP 202: {"type":"async"})"},
      {false,
       {.status = 403, .body = R"({"error":"No matching certificate add operation found","error_code":403})"},
       false,
       "LXD API error: HTTP 403: No matching certificate add operation found"},
      {false,
       {.status = 500,
        .body = R"({"error":"Failed during search for certificate add token operation: Token has expired"})"},
       false,
       "LXD API error: HTTP 500: Failed during search for certificate add token operation: Token has expired"},
      {true, {.status = 400, .body = R"({"error":""})"}, false, R"(LXD API error: HTTP 400: {"error":""})"},
      {false, {.status = 500, .body = "oops"}, false, "LXD API error: HTTP 500: oops"},
  };
  for (const auto& c : cases) {
    const size_t before = server->RequestCount();
    server->On("GET", "/1.0", ServerInfo(c.explicitTrustToken));
    server->On("POST", "/1.0/certificates", c.answer);
    auto st = RegisterClientCert(Context::Background(), url, serverCert, "tok-123", client.CertPEM, client.KeyPEM,
                                 c.allProjects);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.err;
      EXPECT_EQ(st.error().Text(), c.err);
    }
    auto reqs = server->Requests();
    ASSERT_EQ(reqs.size(), before + 2);
    const auto& info = reqs[before];
    EXPECT_EQ(info.method, "GET");
    EXPECT_EQ(info.path, "/1.0");
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/1.0/certificates");
    EXPECT_EQ(r.query, c.allProjects ? "all_projects=true" : "");
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
    const std::string want = c.explicitTrustToken ? R"({"type":"client","trust_token":"tok-123"})"
                                                  : R"({"type":"client","password":"tok-123"})";
    EXPECT_EQ(*json::Parse(r.body), *json::Parse(want)) << r.body;
  }
}

TEST_F(LxdServerTest, RegisterSendsNothingWhenTheServerCannotBeAsked) {
  struct Case {
    Answer info;
    std::string err;
  };
  const Case cases[] = {
      {{.status = 500, .body = R"({"error":"database is locked"})"}, "LXD API error: HTTP 500: database is locked"},
      {{.status = 404}, "LXD API error: HTTP 404: "},
      // A server's long text is cut where every error line cuts it.
      {{.status = 500, .body = std::string(1 << 20, 'x')},
       "LXD API error: HTTP 500: " + std::string(corvaneerr::kExcerptBytes, 'x') + "… (" +
           std::to_string((1 << 20) - corvaneerr::kExcerptBytes) + " more bytes left out)"},
      {{.status = 500, .body = R"({"error":")" + std::string(1 << 20, 'e') + R"("})"},
       "LXD API error: HTTP 500: " + std::string(corvaneerr::kExcerptBytes, 'e') + "… (" +
           std::to_string((1 << 20) - corvaneerr::kExcerptBytes) + " more bytes left out)"},
      {{.status = 200, .body = "<html>"}, "reading LXD server information: "},
  };
  for (const auto& c : cases) {
    server->On("GET", "/1.0", c.info);
    auto st = RegisterClientCert(Context::Background(), url, serverCert, "tok", client.CertPEM, client.KeyPEM, false);
    ASSERT_FALSE(st) << c.err;
    EXPECT_TRUE(st.error().Text().starts_with(c.err)) << st.error().Text();
    EXPECT_EQ(server->Requests().back().method, "GET");
  }
  EXPECT_TRUE(server->RequestsTo("/1.0/certificates").empty());
}

TEST_F(LxdServerTest, RemoveDeletesByFingerprintAndToleratesACertificateAlreadyGone) {
  auto fp = Fingerprint(client.CertPEM);
  ASSERT_TRUE(fp);
  struct Case {
    int status;
    std::string body;
    std::optional<Answer> info;  // the answer to "GET /1.0" after the DELETE; none: not asked
    std::string err;
  };
  const Case cases[] = {
      {200, "", std::nullopt, ""},
      {202, "", std::nullopt, ""},
      {204, "", std::nullopt, ""},
      {404, R"({"error":"not found"})", std::nullopt, ""},
      // The server no longer knows the certificate it authenticates by.
      {403, R"({"error":"not authorized"})", ServerInfo(false, "untrusted"), ""},
      {403, R"({"error":"not authorized"})", ServerInfo(true, "untrusted"), ""},
      // Trusted, but not allowed to remove it (a restricted client).
      {403, R"({"error":"not authorized"})", ServerInfo(false, "trusted"), "LXD API error: HTTP 403: not authorized"},
      {403, R"({"error":"forbidden"})", Answer{.status = 500, .body = "down"}, "LXD API error: HTTP 403: forbidden"},
      {403, R"({"error":"forbidden"})", Answer{.status = 200, .body = "{}"}, "LXD API error: HTTP 403: forbidden"},
      {403, R"({"error":"forbidden"})", Answer{.status = 200, .body = "junk"}, "LXD API error: HTTP 403: forbidden"},
      {201, "x", std::nullopt, "LXD API error: HTTP 201: x"},
  };
  for (const auto& c : cases) {
    const size_t before = server->RequestCount();
    server->On("DELETE", "/1.0/certificates/" + *fp, Answer{.status = c.status, .body = c.body});
    if (c.info) server->On("GET", "/1.0", *c.info);
    auto st = RemoveClientCert(url, serverCert, client.CertPEM, client.KeyPEM);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << c.status << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.status;
      EXPECT_EQ(st.error().Text(), c.err);
    }
    auto reqs = server->Requests();
    ASSERT_EQ(reqs.size(), before + (c.info ? 2 : 1)) << c.status;
    const auto& r = reqs[before];
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.path, "/1.0/certificates/" + *fp);
    EXPECT_EQ(r.body, "");
    if (c.info) {
      EXPECT_EQ(reqs.back().method, "GET");
      EXPECT_EQ(reqs.back().path, "/1.0");
    }
  }
}

TEST_F(LxdServerTest, AnotherServerCertificateIsRefusedBeforeAnyRequest) {
  auto other = lxdCa->Issue({.dnsNames = {"lxd-1.invalid"}, .expired = true});
  ASSERT_TRUE(other);
  const std::string want = "connecting to LXD server: LXD server certificate does not match the trusted certificate";
  auto reg =
      RegisterClientCert(Context::Background(), url, other->certPem, "tok", client.CertPEM, client.KeyPEM, false);
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().Text(), want);
  auto rem = RemoveClientCert(url, other->certPem, client.CertPEM, client.KeyPEM);
  ASSERT_FALSE(rem);
  EXPECT_EQ(rem.error().Text(), want);
  EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(LxdServerTest, AClientCertificateTheServerDoesNotTrustFailsToConnect) {
  auto stranger = GenerateClientCertificate();
  ASSERT_TRUE(stranger);
  auto st =
      RegisterClientCert(Context::Background(), url, serverCert, "tok", stranger->CertPEM, stranger->KeyPEM, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("connecting to LXD server: ")) << st.error().Text();
  EXPECT_NE(st.error().Text(),
            "connecting to LXD server: LXD server certificate does not match the trusted certificate");
  EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(LxdServerTest, InputsAreCheckedBeforeDialling) {
  auto stranger = GenerateClientCertificate();
  ASSERT_TRUE(stranger);
  struct Case {
    std::string name;
    Status st;
    std::string err;
  };
  const Case cases[] = {
      {"bare address",
       RegisterClientCert(Context::Background(), "127.0.0.1:8443", serverCert, "t", client.CertPEM, client.KeyPEM,
                          false),
       "parsing LXD server URL: "},
      {"no host", RemoveClientCert("lxd:8443", serverCert, client.CertPEM, client.KeyPEM),
       "LXD server URL \"lxd:8443\" has no host"},
      {"key of another cert",
       RegisterClientCert(Context::Background(), url, serverCert, "t", client.CertPEM, stranger->KeyPEM, false),
       "loading client cert/key: private key does not match public key"},
      {"no key", RegisterClientCert(Context::Background(), url, serverCert, "t", client.CertPEM, "", false),
       "loading client cert/key: failed to find any PEM data in key input"},
      {"no client cert", RegisterClientCert(Context::Background(), url, serverCert, "t", "junk", client.KeyPEM, false),
       "loading client cert/key: failed to find any PEM data in certificate input"},
      {"remove with bad client cert", RemoveClientCert(url, serverCert, "junk", client.KeyPEM),
       "LXD client certificate: no PEM data found"},
      {"bad server cert",
       RegisterClientCert(Context::Background(), url, "junk", "t", client.CertPEM, client.KeyPEM, false),
       "LXD server certificate: no PEM data found"},
      {"remove with bad server cert", RemoveClientCert(url, client.KeyPEM, client.CertPEM, client.KeyPEM),
       "LXD server certificate: PEM block is \"EC PRIVATE KEY\", want CERTIFICATE"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.st) << c.name;
    EXPECT_TRUE(c.st.error().Text().starts_with(c.err)) << c.name << ": " << c.st.error().Text();
    if (!c.err.ends_with(": ")) {
      EXPECT_EQ(c.st.error().Text(), c.err) << c.name;
    }
  }
  EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(LxdServerTest, FetchServerCertificateReturnsTheLeafWithoutSendingARequest) {
  auto pem = FetchServerCertificate(url, 15s);
  ASSERT_TRUE(pem) << pem.error().Text();
  EXPECT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(PemBlockOf(*pem).second, PemBlockOf(serverCert).second);
  EXPECT_EQ(*Fingerprint(*pem), *Fingerprint(serverCert));
  EXPECT_EQ(server->RequestCount(), 0u);
}

TEST(FetchServerCertificateTest, ConnectionFailures) {
  // A port that refuses: bound, then closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int closedPort = ntohs(a.sin_port);
  ::close(fd);
  auto refused = FetchServerCertificate(fmt::format("https://127.0.0.1:{}", closedPort), 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            fmt::format("connecting to LXD server 127.0.0.1:{}: connect: connection refused", closedPort));

  // A listener that accepts TCP but never speaks TLS.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  a.sin_port = 0;
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 4), 0);
  len = sizeof a;
  ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int silentPort = ntohs(a.sin_port);
  auto start = std::chrono::steady_clock::now();
  auto silent = FetchServerCertificate(fmt::format("https://127.0.0.1:{}", silentPort), 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ::close(l);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().Text(),
            fmt::format("connecting to LXD server 127.0.0.1:{}: TLS handshake: i/o timeout", silentPort));
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);

  auto bad = FetchServerCertificate("lxd-1:8443", 1s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "LXD server URL \"lxd-1:8443\" has no host");
}

}  // namespace
}  // namespace zrk::lxd
