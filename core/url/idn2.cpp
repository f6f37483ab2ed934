#include "core/url/idn2.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/base/symbols.hpp"

namespace zrk::url::detail {

namespace {

// idn2.h, as far as it is used here: the library's ABI (soname
// libidn2.so.0) keeps these signatures and values.
using LookupU8 = int (*)(const std::uint8_t* src, std::uint8_t** lookupname, int flags);
using Free = void (*)(void* ptr);
using Strerror = const char* (*)(int rc);
constexpr int kOK = 0;
constexpr int kDisallowed = -304;    // IDN2_DISALLOWED
constexpr int kBidi = -310;          // IDN2_BIDI
constexpr int kNFCInput = 1;         // IDN2_NFC_INPUT
constexpr int kTransitional = 4;     // IDN2_TRANSITIONAL
constexpr int kNonTransitional = 8;  // IDN2_NONTRANSITIONAL

struct Idn2 {
  LookupU8 lookup = nullptr;
  Free free = nullptr;
  Strerror strerror = nullptr;
};

Expected<Idn2> Load() {
  void* lib = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return Fail(Error::Wrap("loading libidn2", Error::New(dlerror())));
  Idn2 api;
  Symbols symbols(lib, "libidn2");
  symbols.Bind(api.lookup, "idn2_lookup_u8");
  symbols.Bind(api.free, "idn2_free");
  symbols.Bind(api.strerror, "idn2_strerror");
  if (auto bound = symbols.Done(); !bound) return Fail(bound.error());
  return api;
}

const Expected<Idn2>& Library() {
  static std::once_flag once;
  static std::optional<Expected<Idn2>> loaded;
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

// ß, ς, ZWNJ and ZWJ: the characters that the two conversions of UTS #46
// map differently. None is the mapping of another character, so the label
// as written shows them.
bool HoldsDeviation(std::string_view label) {
  for (const std::string_view c : {"\u00df", "\u03c2", "\u200c", "\u200d"})
    if (label.find(c) != std::string_view::npos) return true;
  return false;
}

}  // namespace

Expected<std::string> Idn2Lookup(std::string_view label) {
  const Expected<Idn2>& lib = Library();
  if (!lib) return Fail(lib.error());
  const std::string input(label);
  const auto* src = reinterpret_cast<const std::uint8_t*>(input.c_str());
  std::uint8_t* out = nullptr;
  int rc = lib->lookup(src, &out, kNFCInput | kNonTransitional);
  // A character IDNA2008 disallows (an emoji, a symbol) may still be valid
  // under UTS #46, and the transitional conversion takes it. So does it take
  // a label that breaks libidn2's bidi rule, which a browser's is looser
  // than: the caller checks that one on every label. That conversion also
  // maps the deviation characters (ß to "ss", ς to σ, joiners to nothing),
  // and a browser keeps them: a label that holds one keeps its refusal. Any
  // other refusal (a joiner out of place) stands.
  if ((rc == kDisallowed || rc == kBidi) && !HoldsDeviation(input) &&
      lib->lookup(src, &out, kNFCInput | kTransitional) == kOK)
    rc = kOK;
  if (rc != kOK) return Failf("libidn2 refuses it: {}", lib->strerror(rc));
  std::string ascii(reinterpret_cast<const char*>(out));
  lib->free(out);
  return ascii;
}

}  // namespace zrk::url::detail
