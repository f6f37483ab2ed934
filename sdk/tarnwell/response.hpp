#pragma once
// Turning parsed responses of the cluster REST client into values: success
// only, the body as text, the "data" of a single-record envelope or one page
// of a list envelope. Every status outside 200..299 becomes an APIError.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/any.hpp"
#include "core/json/elements.hpp"
#include "core/json/json.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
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
  std::string Code;     // "code" of the envelope's error object
  std::string Message;  // its "message"
  json::Any Details;    // its "details"; null when absent
  std::string Body;     // the raw body, always kept

  // "tarnwell-web: HTTP 404 not_found: x", or "tarnwell-web: HTTP 404"
  // without a message; the code and the message as corvaneerr::Excerpt
  // cuts "<code>: <message>" (QuotedText).
  std::string Error() const;
  // "<code>: <message>", the server's text that Error quotes.
  std::string QuotedText() const;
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
// The same, the error taking the body itself.
Status CheckStatus(int status, std::string&& body);

// A generated record whose body may be taken (ResponseBase).
template <class R>
concept OwnsBody = std::default_initializable<R> && std::movable<R> && requires(R& r) {
  { r.Body } -> std::same_as<std::string&>;
};

template <class T>
struct DataEnvelope {
  T Data{};
};
// What a deployment or storage result says of itself.
struct Outcome {
  std::optional<bool> Success;
  std::string Message;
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

template <>
struct zrk::json::Record<zrk::tarnwell::detail::Outcome> {
  using E = zrk::tarnwell::detail::Outcome;
  static constexpr auto fields =
      std::make_tuple(json::Field("success", &E::Success), json::Field("message", &E::Message));
};

namespace zrk::tarnwell {

// The two results of a generated ...WithResponse call: its own error is
// returned unchanged; a status outside 200..299 gives an APIError.
template <Response R>
Status Check(const Expected<R>& r) {
  if (!r) return Fail(r.error());
  return detail::CheckStatus(r->StatusCode(), r->GetBody());
}

// The same for an answer given up: a refusal's body moves into its error,
// and the answer's records of it are freed first.
template <Response R>
requires detail::OwnsBody<R> Status Check(Expected<R>&& r) {
  if (!r) return Fail(r.error());
  const int status = r->StatusCode();
  if (status >= 200 && status <= 299) return {};
  std::string body = std::move(r->Body);
  *r = R{};
  return detail::CheckStatus(status, std::move(body));
}

// The whole body after Check.
template <Response R>
Expected<std::string> Text(const Expected<R>& r) {
  if (auto s = Check(r); !s) return Fail(s.error());
  return std::string(r->GetBody());
}
template <Response R>
requires detail::OwnsBody<R> Expected<std::string> Text(Expected<R>&& r) {
  if (r && r->StatusCode() >= 200 && r->StatusCode() <= 299) return std::move(r->Body);
  return Fail(Check(std::move(r)).error());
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
template <class T, Response R>
requires detail::OwnsBody<R> Expected<T> Data(Expected<R>&& r) {
  if (!r || r->StatusCode() < 200 || r->StatusCode() > 299) return Fail(Check(std::move(r)).error());
  return Data<T>(static_cast<const Expected<R>&>(r));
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

// The same from the answer's own decoding of a 200 list envelope, when the
// client made one: each page is decoded once. A refusal's body moves into
// its error, as Check takes it.
template <class T, Response R>
requires requires(R& r) {
  { *r.JSON200->Data } -> std::same_as<std::vector<T>&>;
  { r.JSON200->Pagination } -> std::same_as<tarnwellapi::Pagination&>;
}
Expected<Page<T>> List(Expected<R>&& r) {
  if (r && r->StatusCode() == 200 && r->JSON200 && r->JSON200->Data)
    return Page<T>{std::move(*r->JSON200->Data), std::move(r->JSON200->Pagination)};
  if (!r || r->StatusCode() < 200 || r->StatusCode() > 299) return Fail(Check(std::move(r)).error());
  return List<T>(static_cast<const Expected<R>&>(r));
}

// The pagination of one page of {"data": [T], "pagination": {...}} after
// Check, its records handed to each as they are decoded, none kept.
template <class T, Response R>
Expected<tarnwellapi::Pagination> PageOf(const Expected<R>& r, json::FunctionRef<Status(T&)> each) {
  if (auto s = Check(r); !s) return Fail(s.error());
  detail::ListEnvelope<T> env;
  static constexpr std::string_view path[] = {"data"};
  if (auto s = json::DecodeEach<T>(std::string_view(r->GetBody()), env, path, each); !s)
    return WrapFail("decoding tarnwell-web list response", s.error());
  return std::move(env.Pagination);
}

// The same from the answer of a ...EachWithResponse call, whose records the
// client handed to each as it decoded them; when it decoded none (a 2xx that
// is not 200, an answer not marked as JSON), as above. Each page is decoded
// once.
template <class T, Response R>
requires requires(R& r) {
  { r.JSON200->Pagination } -> std::same_as<tarnwellapi::Pagination&>;
}
Expected<tarnwellapi::Pagination> PageOf(Expected<R>&& r, json::FunctionRef<Status(T&)> each) {
  if (r && r->StatusCode() == 200 && r->JSON200) return std::move(r->JSON200->Pagination);
  if (!r || r->StatusCode() < 200 || r->StatusCode() > 299) return Fail(Check(std::move(r)).error());
  return PageOf<T>(static_cast<const Expected<R>&>(r), each);
}

// Whether another page follows the page just read (pages count from 1):
// has_more when present, else page < total_pages when that is present.
bool hasMore(const tarnwellapi::Pagination& p, std::int64_t page);

// The most pages one walk reads: a service that keeps reporting more after
// this many is treated as broken rather than followed for ever. An honest
// list of millions of records comes in far fewer, however small its pages
// (1,200,000 in pages of 12 are 100,000).
inline constexpr std::int64_t kMaxPages = 100000;

// The error of a walk stopped at kMaxPages.
zrk::Error tooManyPagesError();

// The records of a list operation, walked when they are asked for (a
// json::Elements): by Each a record at a time, each handed on as its page is
// decoded and then freed, so that a command that shows a long list holds
// what it shows, not the records; or by All in one vector.
template <class T>
using Listing = json::Elements<T>;

// The walk of a list's pages: fetch(ctx, n, each) reads page n = 1, 2, ...
// handing its records to each, and gives its pagination, while hasMore says
// so. The first failing page ends the walk with its error, unchanged, and
// one past the decode's budget reads "reading the list: json: N records (…)
// would take more than … of memory". The pages' decodes share one budget
// (json::DecodeScope): the records of a walk take a few times its pages'
// text, as those of one answer do, however the service splits them into
// pages; the totals a page announces are not used.
template <class T>
using PageFetch =
    std::function<Expected<tarnwellapi::Pagination>(const Context&, std::int64_t, json::FunctionRef<Status(T&)>)>;
template <class T>
Listing<T> Pages(const Context& ctx, PageFetch<T> fetch) {
  return Listing<T>([ctx, fetch = std::move(fetch)](json::FunctionRef<Status(T&)> each) -> Status {
    json::DecodeScope decodes;
    json::CountRecordsFromHere();  // a refusal names the walk's records
    for (std::int64_t page = 1;; ++page) {
      Expected<tarnwellapi::Pagination> p = fetch(ctx, page, each);
      if (!p && p.error().Has<json::OverBudget>()) return Fail(json::RefusedMaking("reading the list", p.error()));
      if (!p) return Fail(p.error());
      if (!hasMore(*p, page)) return {};
      if (page >= kMaxPages) return Fail(tooManyPagesError());
    }
  });
}

// The records of an answer that is no page (a list inside one record), as a
// listing of that one answer: read(ctx, each) reads them, handing each on.
template <class T>
Listing<T> OneAnswer(const Context& ctx, std::function<Status(const Context&, json::FunctionRef<Status(T&)>)> read) {
  return Pages<T>(ctx,
                  [read = std::move(read)](const Context& cx, std::int64_t,
                                           json::FunctionRef<Status(T&)> each) -> Expected<tarnwellapi::Pagination> {
                    if (auto s = read(cx, each); !s) return Fail(s.error());
                    return tarnwellapi::Pagination{};
                  });
}

// The answer of a ...EachWithResponse call of a list inside one record
// ({"data": {"items": [T]}}), whose records were handed to each as they were
// decoded: by the client, or, when it decoded none, as Data reads the body.
template <class T, Response R>
requires requires(R& r) { r.JSON200->Data; }
Status ItemsOf(Expected<R>&& r, json::FunctionRef<Status(T&)> each) {
  if (!r || r->StatusCode() < 200 || r->StatusCode() > 299) return Fail(Check(std::move(r)).error());
  if (r->StatusCode() == 200 && r->JSON200) return {};
  detail::DataEnvelope<decltype(r->JSON200->Data)> env;
  static constexpr std::string_view path[] = {"data", "items"};
  if (auto s = json::DecodeEach<T>(std::string_view(r->GetBody()), env, path, each); !s)
    return WrapFail("decoding tarnwell-web response", s.error());
  return {};
}

// A deployment or storage result (a record with Success and Message) that
// reports failure is an error "<what>: <message>" (the message quoted by
// corvaneerr::Quoting) carrying the record as payload; a successful one
// passes through.
template <class R>
Expected<R> Succeeded(Expected<R> r, std::string_view what) {
  if (!r) return r;
  if (!r->Success) return Fail(corvaneerr::Quoting(std::string(what) + ": ", *r, &R::Message));
  return r;
}

// Check, then a success body that holds {"data":{"success":false,...}}
// is refused the same way; any other body (none, not that shape) is not read.
Status CheckOutcome(Status checked, std::string_view body, std::string_view what);
template <Response R>
Status CheckOutcome(const Expected<R>& r, std::string_view what) {
  if (!r) return Fail(r.error());
  return CheckOutcome(Check(r), r->GetBody(), what);
}

// The StatusCode of the first APIError on the chain of err, else 0.
int statusOf(const zrk::Error& err);

// statusOf(err) == 409.
bool IsConflict(const zrk::Error& err);

}  // namespace zrk::tarnwell
