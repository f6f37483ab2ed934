#pragma once
// Turning parsed responses of the cluster REST client into values: success
// only, the body as text, the "data" of a single-record envelope or one page
// of a list envelope. Every status outside 200..299 becomes an APIError.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/any.hpp"
#include "core/json/json.hpp"
#include "sdk/tarnwellapi/common.hpp"

namespace zrk::tarnwell {

// What every generated response record offers.
template <class R>
concept Response = requires(const R& r) {
  { r.GetBody() } -> std::convertible_to<std::string_view>;
  { r.StatusCode() } -> std::convertible_to<int>;
};

// A failed answer of a cluster's tarnwell service. Travels as the payload of
// an Error node (find it with err.Find<APIError>()).
struct APIError {
  int StatusCode = 0;
  std::string Code;      // "code" of the envelope's error object
  std::string Message;   // its "message"
  json::Any Details;     // its "details"; null when absent
  std::string Body;      // the raw body, always kept

  // "tarnwell-web: HTTP 404 not_found: x", or "tarnwell-web: HTTP 404"
  // without a message.
  std::string Error() const;
};

// The error node of an APIError: its text, the record as payload.
zrk::Error ToError(APIError e);

template <class T>
struct Page {
  std::vector<T> Items;
  tarnwellapi::Pagination Pagination{};
};

namespace detail {

// No error for 200..299; otherwise the APIError of that status and body.
Status CheckStatus(int status, std::string_view body);

template <class T>
struct DataEnvelope {
  T Data{};
};
template <class T>
struct ListEnvelope {
  std::vector<T> Data;
  tarnwellapi::Pagination Pagination{};
};

}  // namespace detail
}  // namespace zrk::tarnwell

template <class T>
struct zrk::json::Record<zrk::tarnwell::detail::DataEnvelope<T>> {
  using E = zrk::tarnwell::detail::DataEnvelope<T>;
  static constexpr auto fields = std::make_tuple(json::Field("data", &E::Data));
};
template <class T>
struct zrk::json::Record<zrk::tarnwell::detail::ListEnvelope<T>> {
  using E = zrk::tarnwell::detail::ListEnvelope<T>;
  static constexpr auto fields =
      std::make_tuple(json::Field("data", &E::Data), json::Field("pagination", &E::Pagination));
};

namespace zrk::tarnwell {

// The two results of a generated ...WithResponse call: its own error is
// returned unchanged; a status outside 200..299 gives an APIError.
template <Response R>
Status Check(const Expected<R>& r) {
  if (!r) return Fail(r.error());
  return detail::CheckStatus(r->StatusCode(), r->GetBody());
}

// The whole body after Check.
template <Response R>
Expected<std::string> Text(const Expected<R>& r) {
  if (auto s = Check(r); !s) return Fail(s.error());
  return std::string(r->GetBody());
}

// The "data" member of {"data": T, ...} after Check; a missing "data" gives
// the empty T.
template <class T, Response R>
Expected<T> Data(const Expected<R>& r) {
  if (auto s = Check(r); !s) return Fail(s.error());
  detail::DataEnvelope<T> env;
  if (auto s = json::DecodeInto(std::string_view(r->GetBody()), env); !s)
    return WrapFail("decoding tarnwell-web response", s.error());
  return std::move(env.Data);
}

// One page of {"data": [T], "pagination": {...}} after Check.
template <class T, Response R>
Expected<Page<T>> List(const Expected<R>& r) {
  if (auto s = Check(r); !s) return Fail(s.error());
  detail::ListEnvelope<T> env;
  if (auto s = json::DecodeInto(std::string_view(r->GetBody()), env); !s)
    return WrapFail("decoding tarnwell-web list response", s.error());
  return Page<T>{std::move(env.Data), std::move(env.Pagination)};
}

// Whether another page follows the page just read (pages count from 1):
// has_more when present, else page < total_pages when that is present.
bool hasMore(const tarnwellapi::Pagination& p, std::int64_t page);

// The StatusCode of the first APIError on the chain of err, else 0.
int statusOf(const zrk::Error& err);

// statusOf(err) == 409.
bool IsConflict(const zrk::Error& err);

}  // namespace zrk::tarnwell
