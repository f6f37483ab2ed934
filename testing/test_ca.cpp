/*
 * Runs a throwaway certificate authority for tests: a self-signed P-256 certificate, written to a
 * temporary directory, and its key, held in memory. Create builds the authority, Issue signs leaf
 * certificates with it and writes each one and its key as PEM files, and Shared gives the whole
 * process a single instance. NewKey, MakeCert and AddExt do the OpenSSL work for both Create and
 * Issue. The destructor removes the directory, so the files last only as long as the TestCa.
 */
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/fake_server.hpp"

namespace zrk::testkit {

namespace {

// The release function is a template argument, so the deleter carries no state of its own.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

// Reports the oldest error in OpenSSL's queue and then empties it, so that a later failure does
// not show a leftover.
Error SslError(std::string_view what) {
  char buf[256] = "unknown error";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return Error::Format("{}: {}", what, buf);
}

Expected<PKey> NewKey() {
  PKey k(EVP_EC_gen("P-256"));
  if (!k) return Fail(SslError("generating a key"));
  return k;
}

// Values such as "hash" and "keyid:always" are computed from the certificates in ctx, so the
// subject's public key must be set before the call. X509_add_ext adds a copy, which is why ext is
// freed here.
Status AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return Fail(SslError("certificate extension " + value));
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return {};
}

// A certificate for `key`, signed by issuer (or by itself when issuer is null).
Expected<Cert> MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool expired) {
  Cert c(X509_new());
  // The version field counts from zero: 2 stands for X.509 v3, the version that has extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // A first byte of 0xff becomes 0x7f. With the top bit set, DER would put a zero byte in front to
  // keep the number positive, making 17 bytes of 16.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  const long day = 24 * 3600;
  // An expired certificate was valid from ten days ago until yesterday. The other kind starts an
  // hour back, which tolerates a clock slightly behind, and lasts seven days.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), expired ? -10 * day : -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), expired ? -day : 7 * day);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c.get();
  if (auto st = AddExt(c.get(), signer, NID_subject_key_identifier, "hash"); !st) return Fail(st.error());
  // The authority key identifier is read from the issuer's subject key identifier, which the CA
  // received when it went through this function itself.
  if (issuer) {
    if (auto st = AddExt(c.get(), signer, NID_authority_key_identifier, "keyid:always"); !st) return Fail(st.error());
  }
  if (!issuer) {
    if (auto st = AddExt(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE"); !st) return Fail(st.error());
    if (auto st = AddExt(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign"); !st) return Fail(st.error());
  }
  // The signature covers the extensions, so it comes after them; whoever adds more must sign
  // again, as Issue does.
  if (!X509_sign(c.get(), issuerKey ? issuerKey : key, EVP_sha256())) return Fail(SslError("signing"));
  return c;
}

std::string CertPem(X509* c) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before b frees it.
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string KeyPem(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Status WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  f.close();
  if (!f) return Failf("writing {}", path);
  return {};
}

}  // namespace

struct TestCa::Impl {
  PKey key;
  Cert cert;
  // Numbers the leaf files; atomic, so that concurrent Issue calls get different names.
  std::atomic<int> next{0};
};

Expected<std::shared_ptr<TestCa>> TestCa::Create() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zrk-test-ca-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return Fail("creating the CA directory");
  std::shared_ptr<TestCa> ca(new TestCa());
  // Set before anything else can fail, so that the destructor removes the directory on every early
  // return below.
  ca->dir_ = tmpl;
  ca->impl_ = std::make_unique<Impl>();
  auto key = NewKey();
  if (!key) return Fail(key.error());
  auto cert = MakeCert(key->get(), "zrk test CA", nullptr, nullptr, false);
  if (!cert) return Fail(cert.error());
  ca->impl_->key = std::move(*key);
  ca->impl_->cert = std::move(*cert);
  ca->caPem_ = CertPem(ca->impl_->cert.get());
  ca->caFile_ = ca->dir_ + "/ca.pem";
  if (auto st = WriteFile(ca->caFile_, ca->caPem_); !st) return Fail(st.error());
  ca->hashedDir_ = ca->dir_ + "/hashed";
  std::filesystem::create_directory(ca->hashedDir_);
  char hashName[32];
  // OpenSSL finds a CA in a certificate directory by its subject name's hash, eight hex digits,
  // with ".0" for the first certificate of that hash.
  std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(ca->impl_->cert.get()));
  if (auto st = WriteFile(ca->hashedDir_ + "/" + hashName, ca->caPem_); !st) return Fail(st.error());
  return ca;
}

std::shared_ptr<TestCa> TestCa::Shared() {
  static std::shared_ptr<TestCa> shared = [] {
    auto ca = Create();
    if (!ca) {
      std::fprintf(stderr, "test CA: %s\n", ca.error().Text().c_str());
      std::abort();
    }
    return *ca;
  }();
  return shared;
}

TestCa::~TestCa() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

Expected<CertFiles> TestCa::Issue(const CertSpec& spec) {
  // The first name also becomes the CN, and front() on an empty list would be undefined.
  if (spec.dnsNames.empty()) return Fail("a certificate needs at least one name");
  auto key = NewKey();
  if (!key) return Fail(key.error());
  auto cert = MakeCert(key->get(), spec.dnsNames.front(), impl_->cert.get(), impl_->key.get(), spec.expired);
  if (!cert) return Fail(cert.error());
  X509* c = cert->get();
  X509* ca = impl_->cert.get();
  // Re-sign after adding the leaf extensions.
  std::string san;
  for (const auto& n : spec.dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  if (!spec.clientAuth) san += ",IP:127.0.0.1,IP:::1";
  for (auto [nid, value] : {std::pair<int, std::string>{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                            {NID_ext_key_usage, spec.clientAuth ? "clientAuth" : "serverAuth"},
                            {NID_subject_alt_name, san}}) {
    if (auto st = AddExt(c, ca, nid, value); !st) return Fail(st.error());
  }
  if (!X509_sign(c, impl_->key.get(), EVP_sha256())) return Fail(SslError("signing"));

  CertFiles out;
  out.certPem = CertPem(c);
  out.keyPem = KeyPem(key->get());
  int n = impl_->next++;
  out.certFile = fmt::format("{}/leaf-{}.pem", dir_, n);
  out.keyFile = fmt::format("{}/leaf-{}.key", dir_, n);
  if (auto st = WriteFile(out.certFile, out.certPem); !st) return Fail(st.error());
  if (auto st = WriteFile(out.keyFile, out.keyPem); !st) return Fail(st.error());
  return out;
}

// OpenSSL consults this variable when the default trust locations are loaded, so call this before
// the client loads them, and keep the CA alive while its file is needed.
void TrustInProcess(const TestCa& ca) { setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1); }

bool InNetns() {
  const char* v = std::getenv("ZRK_NETNS");
  return v && std::string_view(v) == "1";
}

}  // namespace zrk::testkit
