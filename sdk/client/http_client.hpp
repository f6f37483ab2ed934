#pragma once
// The HTTP client of one transport, with its overall per-request time-out.

#include <chrono>
#include <memory>

#include "core/http/http.hpp"

namespace zrk::client::detail {

inline std::shared_ptr<http::HttpRequestDoer> newHTTPClient(std::chrono::milliseconds timeout) {
  http::ClientOptions opts;
  opts.timeout = timeout;
  return http::NewClient(std::move(opts));
}

}  // namespace zrk::client::detail
