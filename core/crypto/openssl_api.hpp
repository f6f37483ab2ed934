#pragma once
// The OpenSSL functions the program uses, resolved from libcrypto.so.3 and
// libssl.so.3 with dlopen on first use, so that commands which never touch
// a certificate or a digest do not pay for loading them. The headers give
// types, constants and macros only; call the functions through the table
// (macros such as BIO_get_mem_data or OPENSSL_free are spelled out as the
// functions they expand to).

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/base/error.hpp"

namespace zrk::crypto {

// X(library, function): every function of the table and where it lives.
#define ZRK_OPENSSL_FUNCTIONS(X)                                                                                       \
  X(crypto, ASN1_TIME_set)                                                                                             \
  X(crypto, BIO_ctrl) X(crypto, BIO_free_all) X(crypto, BIO_new) X(crypto, BIO_new_mem_buf) X(crypto, BIO_s_mem) X(    \
      crypto, BN_bin2bn) X(crypto, BN_free) X(crypto, BN_to_ASN1_INTEGER) X(crypto, CRYPTO_clear_free)                 \
      X(crypto, CRYPTO_free) X(crypto, ERR_clear_error) X(crypto, ERR_error_string_n) X(crypto, ERR_get_error) X(      \
          crypto, ERR_peek_error) X(crypto, ERR_reason_error_string) X(crypto, EVP_Digest)                             \
          X(crypto, EVP_DigestFinal_ex) X(crypto, EVP_DigestInit_ex) X(crypto, EVP_DigestUpdate) X(                    \
              crypto, EVP_MD_CTX_free) X(crypto, EVP_MD_CTX_new) X(crypto, EVP_PKEY_Q_keygen) X(crypto, EVP_PKEY_free) \
              X(crypto, EVP_sha256) X(crypto, EVP_sha384) X(crypto, OPENSSL_cleanse) X(                                \
                  crypto, PEM_read_bio_PrivateKey) X(crypto, PEM_read_bio_X509) X(crypto, PEM_write_bio_PrivateKey)    \
                  X(crypto, PEM_write_bio_X509) X(crypto, RAND_bytes) X(crypto, X509V3_EXT_conf_nid) X(                \
                      crypto, X509V3_set_ctx) X(crypto, X509_EXTENSION_free)                                           \
                      X(crypto, X509_NAME_add_entry_by_NID) X(crypto, X509_add_ext) X(crypto, X509_check_private_key)  \
                          X(crypto, X509_free) X(crypto, X509_get_serialNumber) X(crypto, X509_get_subject_name)       \
                              X(crypto, X509_getm_notAfter) X(crypto, X509_getm_notBefore) X(crypto, X509_new)         \
                                  X(crypto, X509_set_issuer_name)                                                      \
                                      X(crypto, X509_set_pubkey) X(crypto, X509_set_version) X(crypto, X509_sign)      \
                                          X(crypto, d2i_X509)                                                          \
                                              X(crypto, i2d_PrivateKey) X(crypto, i2d_X509) X(ssl, SSL_CTX_ctrl)       \
                                                  X(ssl, SSL_CTX_free) X(ssl, SSL_CTX_new) X(ssl, SSL_CTX_set_verify)  \
                                                      X(ssl, SSL_connect) X(ssl, SSL_ctrl) X(ssl, SSL_free)            \
                                                          X(ssl, SSL_get0_peer_certificate) X(ssl, SSL_get_error)      \
                                                              X(ssl, SSL_new) X(ssl, SSL_set_fd)                       \
                                                                  X(ssl, TLS_client_method)

struct OpenSsl {
#define ZRK_OPENSSL_SLOT(lib, name) decltype(&::name) name;
  ZRK_OPENSSL_FUNCTIONS(ZRK_OPENSSL_SLOT)
#undef ZRK_OPENSSL_SLOT
};

// Loads both libraries once; later calls return the same table, or the same
// "loading libcrypto: ..." / "loading libssl: ..." error.
Expected<const OpenSsl*> Load();

// The table after a successful Load(); for code that only runs once an
// OpenSSL object exists (deleters, error texts).
const OpenSsl& Loaded();

}  // namespace zrk::crypto
