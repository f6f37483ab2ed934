#pragma once
// SHA-256 over data that arrives in pieces (files and downloads are hashed
// as they stream, never held whole).

#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk::crypto {

class Sha256 {
 public:
  // Loads OpenSSL on first use; fails with its loading error.
  static Expected<Sha256> New();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Status Update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits; the object is spent.
  Expected<std::string> HexDigest();

 private:
  struct Impl;
  explicit Sha256(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zrk::crypto
