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
// client made one: each page is decoded once.
template <class T, Response R>
requires requires(R& r) {
  { *r.JSON200->Data } -> std::same_as<std::vector<T>&>;
  { r.JSON200->Pagination } -> std::same_as<tarnwellapi::Pagination&>;
}
Expected<Page<T>> List(Expected<R>&& r) {
  if (r && r->StatusCode() == 200 && r->JSON200 && r->JSON200->Data)
    return Page<T>{std::move(*r->JSON200->Data), std::move(r->JSON200->Pagination)};
  return List<T>(static_cast<const Expected<R>&>(r));
}

// Whether another page follows the page just read (pages count from 1):
// has_more when present, else page < total_pages when that is present.
bool hasMore(const tarnwellapi::Pagination& p, std::int64_t page);

// The most pages one walk reads: a service that keeps reporting more after
// this many is treated as broken rather than followed for ever.
inline constexpr std::int64_t kMaxPages = 10000;

// The error of a walk stopped at kMaxPages.
zrk::Error tooManyPagesError();

// The page iterator: fetch(ctx, n) reads page n = 1, 2, ... while hasMore
// says so; yield(page) gets each page in order (its items may be moved
// out) and returns false to stop. The first failing page ends the walk with
// its error, unchanged. The pages' decodes share one budget (json::DecodeScope):
// the records of a walk take a few times its pages' text, as those of one
// answer do, however the service splits them into pages.
template <class T, class Fetch, class YieldPage>
Status AllPages(const Context& ctx, Fetch&& fetch, YieldPage&& yield) {
  json::DecodeScope decodes;
  json::CountRecordsFromHere();  // a refusal names the walk's records
  for (std::int64_t page = 1;; ++page) {
    Expected<Page<T>> p = fetch(ctx, page);
    if (!p) return Fail(p.error());
    if (!yield(*p)) return {};
    if (!hasMore(p->Pagination, page)) return {};
    if (page >= kMaxPages) return Fail(tooManyPagesError());
  }
}

// The same an item at a time: yield(item) returns false to stop.
template <class T, class Fetch, class Yield>
Status All(const Context& ctx, Fetch&& fetch, Yield&& yield) {
  return AllPages<T>(ctx, std::forward<Fetch>(fetch), [&](Page<T>& page) {
    for (T& item : page.Items)
      if (!yield(std::move(item))) return false;
    return true;
  });
}

// Every item of every page, in page order, or the first error and nothing.
// The pages are joined by json::Blocks: each record is moved into a block
// as its page comes and once more at the end, whatever the totals a page
// announces (which only a service's guess may be), and each page is given
// up as soon as its items are moved. A refusal past the decode's budget,
// wherever the walk met it, reads "reading the list: json: N records (…)
// would take more than … of memory".
template <class T, class Fetch>
Expected<std::vector<T>> collect(const Context& ctx, Fetch&& fetch) {
  json::Blocks<T> all;
  Status appended;
  Status s = AllPages<T>(ctx, std::forward<Fetch>(fetch), [&](Page<T>& page) {
    appended = all.Append(std::move(page.Items));
    return appended.has_value();
  });
  std::vector<T> out;
  if (s) s = appended;
  if (s) s = std::move(all).Join(out);
  if (!s && s.error().Has<json::OverBudget>()) return Fail(json::RefusedMaking("reading the list", s.error()));
  if (!s) return Fail(s.error());
  return out;
}

// The records of a list operation, walked when they are asked for: by Each a
// record at a time, each handed on as its page is decoded and then freed, so
// that a command that shows a long list holds what it shows, not the records;
// or by All in one vector, as collect gathers them. The walk's pages, its
// bound and its errors are those of AllPages; fetch(ctx, n) reads page n.
template <class T>
class Listing {
 public:
  using value_type = T;
  using Fetch = std::function<Expected<Page<T>>(const Context&, std::int64_t)>;

  Listing(const Context& ctx, Fetch fetch) : ctx_(ctx), fetch_(std::move(fetch)) {}
  // A list that cannot be walked: its error, given by Each and All.
  Listing(std::unexpected<zrk::Error> failed) : ctx_(Context::Background()), failed_(std::move(failed.error())) {}

  // Every record in page order, handed to each as it is decoded; the first
  // failure ends the walk: each's own as it is, the walk's as collect gives
  // it ("reading the list: …" past the decode's budget).
  Status Each(json::FunctionRef<Status(T&)> each) && {
    if (failed_) return Fail(*failed_);
    if (keep_) {
      auto keep = std::exchange(keep_, nullptr);
      return std::move(*this).Each([&](T& r) -> Status { return keep(r) ? each(r) : Status{}; });
    }
    std::optional<zrk::Error> taken;
    Status s = AllPages<T>(
        ctx_,
        [&](const Context& cx, std::int64_t page) -> Expected<Page<T>> {
          json::Tap<T> tap(each);
          Expected<Page<T>> p = fetch_(cx, page);
          if (tap.Failed()) taken = *tap.Failed();
          // a decoder that kept the page's records after all
          if (p && !taken)
            for (T& item : p->Items)
              if (auto t = each(item); !t) {
                taken = t.error();
                break;
              }
          if (taken) return Fail(*taken);
          if (p) json::ReleaseList(p->Items);
          return p;
        },
        [](Page<T>&) { return true; });
    if (taken) return Fail(*taken);
    if (!s && s.error().Has<json::OverBudget>()) return Fail(json::RefusedMaking("reading the list", s.error()));
    return s;
  }

  // Every record in one vector, or the first error and nothing.
  Expected<std::vector<T>> All() && {
    if (failed_) return Fail(*failed_);
    if (keep_) {
      std::vector<T> kept;
      auto keep = std::exchange(keep_, nullptr);
      Status s = std::move(*this).Each([&](T& r) -> Status {
        if (!keep(r)) return {};
        if (auto room = json::RoomForOneMore(kept); !room) return room;
        kept.push_back(std::move(r));
        return {};
      });
      if (!s && s.error().Has<json::OverBudget>()) return Fail(json::RefusedMaking("reading the list", s.error()));
      if (!s) return Fail(s.error());
      return kept;
    }
    return collect<T>(ctx_, fetch_);
  }

  // The records that keep(record) keeps, the others dropped as they come.
  Listing Where(std::function<bool(const T&)> keep) && {
    if (keep_) keep = [a = std::move(keep_), b = std::move(keep)](const T& r) { return a(r) && b(r); };
    keep_ = std::move(keep);
    return std::move(*this);
  }

 private:
  Context ctx_;
  Fetch fetch_;
  std::function<bool(const T&)> keep_;
  std::optional<zrk::Error> failed_;
};

// The records of an answer that is no page (a list inside one record), as a
// listing of that one answer: fetch(ctx) reads them.
template <class T, class Fetch>
Listing<T> OneAnswer(const Context& ctx, Fetch fetch) {
  return Listing<T>(ctx, [fetch = std::move(fetch)](const Context& cx, std::int64_t) mutable -> Expected<Page<T>> {
    auto items = fetch(cx);
    if (!items) return Fail(items.error());
    return Page<T>{std::move(*items), {}};
  });
}

// Data<T> of an answer that its client decoded (JSON200): that record, not
// the body decoded again, so that a listing's records are read once.
template <class T, Response R>
requires requires(R& r) {
  { r.JSON200->Data } -> std::same_as<T&>;
}
Expected<T> DecodedData(Expected<R>&& r) {
  if (r && r->StatusCode() == 200 && r->JSON200) return std::move(r->JSON200->Data);
  return Data<T>(std::move(r));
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
