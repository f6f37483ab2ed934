#include "sdk/tarnwell/response.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::tarnwell {

std::string APIError::Error() const {
  // One quote of the two, so that the line holds one cut at most.
  if (!Message.empty()) return fmt::format("tarnwell-web: HTTP {} {}", StatusCode, corvaneerr::Excerpt(QuotedText()));
  return fmt::format("tarnwell-web: HTTP {}", StatusCode);
}

std::string APIError::QuotedText() const { return fmt::format("{}: {}", Code, Message); }

zrk::Error ToError(APIError e) {
  if (e.Message.empty()) {
    std::string text = e.Error();
    return zrk::Error::Typed(std::move(text), std::move(e));
  }
  // The quote "<code>: <message>" is cut as one text; its message is the
  // record's own, not a copy beside it.
  const std::string lead = e.Code + ": ";
  return corvaneerr::Quoting(fmt::format("tarnwell-web: HTTP {} ", e.StatusCode), lead, std::move(e),
                             &APIError::Message);
}

namespace detail {

Status CheckStatus(int status, std::string_view body) {
  if (status >= 200 && status <= 299) return {};
  return CheckStatus(status, std::string(body));
}

Status CheckStatus(int status, std::string&& body) {
  if (status >= 200 && status <= 299) return {};
  APIError e;
  e.StatusCode = status;
  e.Body = std::move(body);
  // A body that is not the error envelope (a proxy's HTML page, a
  // validation report) still gives the error, with the raw body only.
  if (auto env = json::Decode<tarnwellapi::ErrorResponse>(e.Body)) {
    e.Code = std::move(env->Error.Code);
    e.Message = std::move(env->Error.Message);
    e.Details = std::move(env->Error.Details);
  }
  return Fail(ToError(std::move(e)));
}

}  // namespace detail

bool hasMore(const tarnwellapi::Pagination& p, std::int64_t page) {
  if (p.HasMore) return *p.HasMore;
  if (p.TotalPages) return page < *p.TotalPages;
  return false;
}

zrk::Error tooManyPagesError() {
  return zrk::Error::New(fmt::format("too many pages: the service still reported more after {} pages", kMaxPages));
}

Status CheckOutcome(Status checked, std::string_view body, std::string_view what) {
  if (!checked) return checked;
  detail::DataEnvelope<detail::Outcome> env;
  // Only a well-formed outcome that says it failed counts; an empty or
  // other body keeps the plain success of the status.
  if (body.empty() || !json::DecodeInto(body, env)) return {};
  if (env.Data.Success == false) {
    tarnwellapi::DeployResponse rec;
    rec.Success = false;
    rec.Message = std::move(env.Data.Message);
    return Fail(corvaneerr::Quoting(fmt::format("{}: ", what), std::move(rec), &tarnwellapi::DeployResponse::Message));
  }
  return {};
}

int statusOf(const zrk::Error& err) {
  const APIError* e = err.Find<APIError>();
  return e ? e->StatusCode : 0;
}

bool IsConflict(const zrk::Error& err) { return statusOf(err) == 409; }

}  // namespace zrk::tarnwell
