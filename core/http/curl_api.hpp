#pragma once
// The few libcurl functions the client uses, resolved from libcurl.so.4 with
// dlopen on first use. The header is used for types and constants only: the
// program is not linked against libcurl.

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "core/base/error.hpp"

namespace zrk::http::detail {

struct CurlApi {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
};

// Loads and initialises libcurl once; later calls return the same table, or
// the same "loading libcurl: ..." error.
Expected<const CurlApi*> Curl();

}  // namespace zrk::http::detail
