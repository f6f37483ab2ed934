/*
 * Opens the two OpenSSL libraries at run time and fills one process-wide function table. The first
 * Load() does the work and keeps its outcome, success or error, for later callers. Loaded() goes
 * through Load() too, so it can itself trigger the loading.
 */
#include "core/crypto/openssl_api.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core/base/symbols.hpp"

namespace zrk::crypto {

namespace {

OpenSsl table;
std::once_flag once;
// Empty until the first Load(); set inside call_once, so reading it afterwards needs no lock.
std::optional<Expected<const OpenSsl*>> loaded;

Expected<const OpenSsl*> LoadOnce() {
  // libssl needs libcrypto, so libcrypto is opened first.
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!crypto) return Fail(Error::Wrap("loading libcrypto", Error::New(dlerror())));
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!ssl) return Fail(Error::Wrap("loading libssl", Error::New(dlerror())));
  Symbols cryptoSymbols(crypto, "libcrypto"), sslSymbols(ssl, "libssl");
// For (crypto, BN_free) this becomes cryptoSymbols.Bind(table.BN_free, "BN_free"); failures are
// collected from Done() below.
#define ZRK_OPENSSL_RESOLVE(lib, name) lib##Symbols.Bind(table.name, #name);
  ZRK_OPENSSL_FUNCTIONS(ZRK_OPENSSL_RESOLVE)
#undef ZRK_OPENSSL_RESOLVE
  for (const Symbols* s : {&cryptoSymbols, &sslSymbols})
    if (auto bound = s->Done(); !bound) return Fail(bound.error());
  return &table;
}

}  // namespace

Expected<const OpenSsl*> Load() {
  std::call_once(once, [] { loaded = LoadOnce(); });
  return *loaded;
}

const OpenSsl& Loaded() {
  auto api = Load();
  // Reaching here without a loaded table is a programming error.
  if (!api) std::abort();
  return **api;
}

}  // namespace zrk::crypto
