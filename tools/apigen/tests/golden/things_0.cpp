// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/things.hpp"

namespace zrk::tarnwellapi {

Invalid::Invalid() = default;
Invalid::Invalid(const Invalid&) = default;
Invalid::Invalid(Invalid&&) noexcept = default;
Invalid& Invalid::operator=(const Invalid&) = default;
Invalid& Invalid::operator=(Invalid&&) noexcept = default;
Invalid::~Invalid() = default;

Labels::Labels() = default;
Labels::Labels(const Labels&) = default;
Labels::Labels(Labels&&) noexcept = default;
Labels& Labels::operator=(const Labels&) = default;
Labels& Labels::operator=(Labels&&) noexcept = default;
Labels::~Labels() = default;

std::optional<std::string> Labels::Get(const std::string& key) const {
  if (!AdditionalProperties) return std::nullopt;
  auto it = AdditionalProperties->find(key);
  if (it == AdditionalProperties->end()) return std::nullopt;
  return it->second;
}
void Labels::Set(std::string key, std::string value) {
  if (!AdditionalProperties) AdditionalProperties.emplace();
  (*AdditionalProperties)[std::move(key)] = std::move(value);
}
::zrk::Expected<std::string> Labels::MarshalJSON() const { return ::zrk::json::TryEncode(*this); }
::zrk::Status Labels::UnmarshalJSON(std::string_view b) { return ::zrk::json::DecodeInto(b, *this); }

const ThingState ThingStateReady{"ready"};
const ThingState ThingStateInUse{"in-use"};
bool ThingState::Valid() const {
  return value == "ready" || value == "in-use";
}

}  // namespace zrk::tarnwellapi

namespace zrk::json {

void Codec<tarnwellapi::Invalid>::Encode(Writer& w, const tarnwellapi::Invalid& v) {
  w.BeginObject();
  w.Key("fields");
  detail::EncodeValue(w, v.Fields);
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::Invalid>::Decode(Cursor& c, tarnwellapi::Invalid& v) {
  static constexpr std::string_view keys[] = {"fields"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Fields);
      default:
        return c.Skip();
    }
  });
}

void Codec<tarnwellapi::Labels>::Encode(Writer& w, const tarnwellapi::Labels& v) {
  tarnwellapi::detail::Members m;
  if (v.Team && !m.Put("team", *v.Team)) return m.WriteTo(w);
  if (v.AdditionalProperties)
    for (const auto& [k, x] : *v.AdditionalProperties)
      if (!m.Put(k, x)) return m.WriteTo(w);
  m.WriteTo(w);
}

::zrk::Status Codec<tarnwellapi::Labels>::Decode(Cursor& c, tarnwellapi::Labels& v) {
  tarnwellapi::detail::RawMembers raw;
  if (auto s = raw.Read(c); !s) return s;
  if (auto s = raw.Take("team", v.Team); !s) return s;
  return raw.Rest(v.AdditionalProperties);
}

}  // namespace zrk::json

namespace zrk::tarnwellapi {

// ---- ThingList ----

ThingListParams::ThingListParams() = default;
ThingListParams::ThingListParams(const ThingListParams&) = default;
ThingListParams::ThingListParams(ThingListParams&&) noexcept = default;
ThingListParams& ThingListParams::operator=(const ThingListParams&) = default;
ThingListParams& ThingListParams::operator=(ThingListParams&&) noexcept = default;
ThingListParams::~ThingListParams() = default;

ThingListHTTPResponse::ThingListHTTPResponse() = default;
ThingListHTTPResponse::ThingListHTTPResponse(const ThingListHTTPResponse&) = default;
ThingListHTTPResponse::ThingListHTTPResponse(ThingListHTTPResponse&&) noexcept = default;
ThingListHTTPResponse& ThingListHTTPResponse::operator=(const ThingListHTTPResponse&) = default;
ThingListHTTPResponse& ThingListHTTPResponse::operator=(ThingListHTTPResponse&&) noexcept = default;
ThingListHTTPResponse::~ThingListHTTPResponse() = default;

const ::zrk::tarnwellapi::ThingPage* ThingListHTTPResponse::GetJSON200() const { return JSON200 ? &*JSON200 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewThingListRequest(std::string_view server, const ThingListParams* params) {
  detail::Query query;
  if (params) {
    query.Add("state", params->State);
    if (params->PageSize) query.Add("page_size", *params->PageSize);
  }
  auto req = detail::NewRequest("GET", server, std::string("/things"), query, std::nullopt, {});
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::ThingList(const ::zrk::Context& ctx, const ThingListParams* params, const Editors& editors) {
  auto req = NewThingListRequest(Server, params);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<ThingListHTTPResponse> ParseThingListHTTPResponse(::zrk::http::Response rsp) {
  ThingListHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (json && status == 200) {
    if (auto s = detail::DecodeBody("ThingList", 200, r.Body, r.JSON200.emplace()); !s) return ::zrk::Fail(s.error());
  } else if (json && status == 404) {
    if (auto s = detail::DecodeBody("ThingList", 404, r.Body, r.JSON404.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<ThingListHTTPResponse> ClientWithResponses::ThingListWithResponse(const ::zrk::Context& ctx, const ThingListParams* params, const Editors& editors) {
  auto rsp = Inner->ThingList(ctx, params, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingListHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::ThingList(const ::zrk::Context& ctx, const ThingListParams* params, const Editors& editors) {
  return Inner->ThingList(ctx, params, editors);
}

// ---- ThingCreate ----

ThingCreateHTTPResponse::ThingCreateHTTPResponse() = default;
ThingCreateHTTPResponse::ThingCreateHTTPResponse(const ThingCreateHTTPResponse&) = default;
ThingCreateHTTPResponse::ThingCreateHTTPResponse(ThingCreateHTTPResponse&&) noexcept = default;
ThingCreateHTTPResponse& ThingCreateHTTPResponse::operator=(const ThingCreateHTTPResponse&) = default;
ThingCreateHTTPResponse& ThingCreateHTTPResponse::operator=(ThingCreateHTTPResponse&&) noexcept = default;
ThingCreateHTTPResponse::~ThingCreateHTTPResponse() = default;

const ::zrk::tarnwellapi::Thing* ThingCreateHTTPResponse::GetJSON201() const { return JSON201 ? &*JSON201 : nullptr; }
const ::zrk::tarnwellapi::Invalid* ThingCreateHTTPResponse::GetJSON422() const { return JSON422 ? &*JSON422 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewThingCreateRequestWithBody(std::string_view server, std::string_view contentType, std::string body) {
  detail::Query query;
  auto req = detail::NewRequest("POST", server, std::string("/things"), query, std::move(body), contentType);
  return req;
}

::zrk::Expected<::zrk::http::Request> NewThingCreateRequest(std::string_view server, const ::zrk::tarnwellapi::Thing& body) {
  auto encoded = detail::EncodeBody(body);
  if (!encoded) return ::zrk::Fail(encoded.error());
  return NewThingCreateRequestWithBody(server, "application/json", std::move(*encoded));
}

::zrk::Expected<::zrk::http::Response> Client::ThingCreate(const ::zrk::Context& ctx, const ::zrk::tarnwellapi::Thing& body, const Editors& editors) {
  auto req = NewThingCreateRequest(Server, body);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<::zrk::http::Response> Client::ThingCreateWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors) {
  auto req = NewThingCreateRequestWithBody(Server, contentType, std::move(body));
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<ThingCreateHTTPResponse> ParseThingCreateHTTPResponse(::zrk::http::Response rsp) {
  ThingCreateHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (json && status == 201) {
    if (auto s = detail::DecodeBody("ThingCreate", 201, r.Body, r.JSON201.emplace()); !s) return ::zrk::Fail(s.error());
  } else if (json && status == 404) {
    if (auto s = detail::DecodeBody("ThingCreate", 404, r.Body, r.JSON404.emplace()); !s) return ::zrk::Fail(s.error());
  } else if (json && status == 422) {
    if (auto s = detail::DecodeBody("ThingCreate", 422, r.Body, r.JSON422.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<ThingCreateHTTPResponse> ClientWithResponses::ThingCreateWithResponse(const ::zrk::Context& ctx, const ::zrk::tarnwellapi::Thing& body, const Editors& editors) {
  auto rsp = Inner->ThingCreate(ctx, body, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingCreateHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::ThingCreate(const ::zrk::Context& ctx, const ::zrk::tarnwellapi::Thing& body, const Editors& editors) {
  return Inner->ThingCreate(ctx, body, editors);
}

::zrk::Expected<ThingCreateHTTPResponse> ClientWithResponses::ThingCreateWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors) {
  auto rsp = Inner->ThingCreateWithBody(ctx, contentType, std::move(body), editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingCreateHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::ThingCreateWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors) {
  return Inner->ThingCreateWithBody(ctx, contentType, std::move(body), editors);
}

}  // namespace zrk::tarnwellapi
