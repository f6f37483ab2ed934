/*
 * Runs a streaming SHA-256 on an OpenSSL digest context. New() loads the function table and starts
 * the context, Update() feeds it pieces in order, and HexDigest() finishes it. A null context
 * marks the object as spent, and both calls then fail.
 */
#include "core/crypto/sha256.hpp"

#include <fmt/format.h>

#include "core/crypto/openssl_api.hpp"

namespace zrk::crypto {

struct Sha256::Impl {
  const OpenSsl* ssl = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) ssl->EVP_MD_CTX_free(ctx);
  }
};

Sha256::Sha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is complete, because unique_ptr must
// be able to delete it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Expected<Sha256> Sha256::New() {
  auto ssl = Load();
  if (!ssl) return Fail(ssl.error());
  // Impl owns the context, so a failed initialisation below still frees it.
  auto impl = std::make_unique<Impl>();
  impl->ssl = *ssl;
  impl->ctx = impl->ssl->EVP_MD_CTX_new();
  if (!impl->ctx || impl->ssl->EVP_DigestInit_ex(impl->ctx, impl->ssl->EVP_sha256(), nullptr) != 1)
    return Fail("sha256: initialising the digest failed");
  return Sha256(std::move(impl));
}

Status Sha256::Update(std::string_view data) {
  // impl_ is null after a move, ctx after HexDigest().
  if (!impl_ || !impl_->ctx) return Fail("sha256: digest already finished");
  if (impl_->ssl->EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) return Fail("sha256: update failed");
  return {};
}

Expected<std::string> Sha256::HexDigest() {
  if (!impl_ || !impl_->ctx) return Fail("sha256: digest already finished");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  int ok = impl_->ssl->EVP_DigestFinal_ex(impl_->ctx, md, &n);
  // Freed and cleared before the result is checked: a failed finish also spends the object, and
  // ~Impl() does not free the context twice.
  impl_->ssl->EVP_MD_CTX_free(impl_->ctx);
  impl_->ctx = nullptr;
  if (ok != 1) return Fail("sha256: finishing the digest failed");
  std::string hex;
  hex.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

}  // namespace zrk::crypto
