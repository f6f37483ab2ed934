/*
 * Fills a static table of libcurl function pointers on first use and hands out its address from
 * then on. Load works in a fixed order: open the library, bind each name, check the binding, then
 * run libcurl's global initialisation. Curl runs Load under a once flag and keeps its outcome,
 * success or failure, so a failed load is not tried again.
 */
#include "core/http/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "core/base/symbols.hpp"

namespace zrk::http::detail {

namespace {

Expected<const CurlApi*> Load() {
  // Lazy, as for a program linked with the library: functions of its many
  // dependencies are bound when first called, most of them never.
  void* lib = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return Fail(Error::Wrap("loading libcurl", Error::New(dlerror())));
  // Static, because the returned pointer still refers to it after Load ends.
  static CurlApi api;
  Symbols symbols(lib, "libcurl");
  auto sym = [&](auto& slot, const char* name) { symbols.Bind(slot, name); };
  sym(api.easy_init, "curl_easy_init");
  sym(api.easy_cleanup, "curl_easy_cleanup");
  sym(api.easy_reset, "curl_easy_reset");
  sym(api.easy_setopt, "curl_easy_setopt");
  sym(api.easy_getinfo, "curl_easy_getinfo");
  sym(api.easy_strerror, "curl_easy_strerror");
  sym(api.slist_append, "curl_slist_append");
  sym(api.slist_free_all, "curl_slist_free_all");
  sym(api.multi_init, "curl_multi_init");
  sym(api.multi_cleanup, "curl_multi_cleanup");
  sym(api.multi_add_handle, "curl_multi_add_handle");
  sym(api.multi_remove_handle, "curl_multi_remove_handle");
  sym(api.multi_perform, "curl_multi_perform");
  sym(api.multi_poll, "curl_multi_poll");
  sym(api.multi_wakeup, "curl_multi_wakeup");
  sym(api.multi_info_read, "curl_multi_info_read");
  decltype(&curl_global_init) global_init = nullptr;
  sym(global_init, "curl_global_init");
  // Must come before the call of global_init, which may still be null until Done reports success.
  if (auto bound = symbols.Done(); !bound) return Fail(bound.error());
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return Failf("loading libcurl: initialisation failed ({})", static_cast<int>(rc));
  return &api;
}

}  // namespace

Expected<const CurlApi*> Curl() {
  static std::once_flag once;
  // Empty until call_once has run Load. Concurrent first callers wait there for the one that runs
  // it, so the dereference below finds a value.
  static std::optional<Expected<const CurlApi*>> loaded;
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

}  // namespace zrk::http::detail
