#include "core/crypto/openssl_api.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <type_traits>

namespace zrk::crypto {

namespace {

OpenSsl table;
std::once_flag once;
std::optional<Expected<const OpenSsl*>> loaded;

Expected<const OpenSsl*> LoadOnce() {
  // libssl needs libcrypto, so libcrypto is opened first.
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!crypto) return Fail(Error::Wrap("loading libcrypto", Error::New(dlerror())));
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!ssl) return Fail(Error::Wrap("loading libssl", Error::New(dlerror())));
  std::optional<Error> missing;
  auto sym = [&](auto& slot, void* lib, const char* libName, const char* name) {
    void* p = dlsym(lib, name);
    if (!p && !missing) missing = Error::Format("loading {}: missing symbol {}", libName, name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
  };
#define ZRK_OPENSSL_RESOLVE(lib, name) sym(table.name, lib, "lib" #lib, #name);
  ZRK_OPENSSL_FUNCTIONS(ZRK_OPENSSL_RESOLVE)
#undef ZRK_OPENSSL_RESOLVE
  if (missing) return Fail(*missing);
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
