// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/things.hpp"

namespace zrk::tarnwellapi {

Grant::Grant() = default;
Grant::Grant(const Grant&) = default;
Grant::Grant(Grant&&) noexcept = default;
Grant& Grant::operator=(const Grant&) = default;
Grant& Grant::operator=(Grant&&) noexcept = default;
Grant::~Grant() = default;

Route::Route() = default;
Route::Route(const Route&) = default;
Route::Route(Route&&) noexcept = default;
Route& Route::operator=(const Route&) = default;
Route& Route::operator=(Route&&) noexcept = default;
Route::~Route() = default;

::zrk::Expected<::zrk::tarnwellapi::Grant> Route::AsRouteGrant() const { return detail::UnionAs<::zrk::tarnwellapi::Grant>(union_); }
::zrk::Status Route::FromRouteGrant(const ::zrk::tarnwellapi::Grant& v) { return detail::UnionFrom(union_, v); }
::zrk::Status Route::MergeRouteGrant(const ::zrk::tarnwellapi::Grant& v) { return detail::UnionMerge(union_, v); }
::zrk::Expected<std::string> Route::AsRouteKey() const { return detail::UnionAs<std::string>(union_); }
::zrk::Status Route::FromRouteKey(const std::string& v) { return detail::UnionFrom(union_, v); }
::zrk::Status Route::MergeRouteKey(const std::string& v) { return detail::UnionMerge(union_, v); }
::zrk::Expected<std::string> Route::MarshalJSON() const { return detail::UnionMarshal(union_); }
::zrk::Status Route::UnmarshalJSON(std::string_view b) { return detail::UnionUnmarshal(union_, b); }

Access::Access() = default;
Access::Access(const Access&) = default;
Access::Access(Access&&) noexcept = default;
Access& Access::operator=(const Access&) = default;
Access& Access::operator=(Access&&) noexcept = default;
Access::~Access() = default;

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

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

::zrk::Expected<std::string> Value::AsValueText() const { return detail::UnionAs<std::string>(union_); }
::zrk::Status Value::FromValueText(const std::string& v) { return detail::UnionFrom(union_, v); }
::zrk::Status Value::MergeValueText(const std::string& v) { return detail::UnionMerge(union_, v); }
::zrk::Expected<std::int64_t> Value::AsValueNumber() const { return detail::UnionAs<std::int64_t>(union_); }
::zrk::Status Value::FromValueNumber(const std::int64_t& v) { return detail::UnionFrom(union_, v); }
::zrk::Status Value::MergeValueNumber(const std::int64_t& v) { return detail::UnionMerge(union_, v); }
::zrk::Expected<std::string> Value::MarshalJSON() const { return detail::UnionMarshal(union_); }
::zrk::Status Value::UnmarshalJSON(std::string_view b) { return detail::UnionUnmarshal(union_, b); }

}  // namespace zrk::tarnwellapi

namespace zrk::json {

void Codec<tarnwellapi::Grant>::Encode(Writer& w, const tarnwellapi::Grant& v) {
  w.BeginObject();
  if (v.Name) {
    w.Key("name");
    detail::EncodeValue(w, *v.Name);
  }
  if (v.Token) {
    w.Key("token");
    detail::EncodeValue(w, *v.Token);
  }
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::Grant>::Decode(Cursor& c, tarnwellapi::Grant& v) {
  static constexpr std::string_view keys[] = {"name", "token"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Name);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Token);
      default:
        return c.Skip();
    }
  });
}

void Codec<tarnwellapi::Route>::Encode(Writer& w, const tarnwellapi::Route& v) {
  if (v.union_.empty()) w.Null();
  else w.Raw(v.union_.text);
}

::zrk::Status Codec<tarnwellapi::Route>::Decode(Cursor& c, tarnwellapi::Route& v) {
  return c.ReadRaw(v.union_.text);
}

void Codec<tarnwellapi::Access>::Encode(Writer& w, const tarnwellapi::Access& v) {
  w.BeginObject();
  if (v.ByHost) {
    w.Key("by_host");
    detail::EncodeValue(w, *v.ByHost);
  }
  if (v.Grants) {
    w.Key("grants");
    detail::EncodeValue(w, *v.Grants);
  }
  w.Key("key");
  detail::EncodeValue(w, v.Key);
  if (v.Note) {
    w.Key("note");
    detail::EncodeValue(w, *v.Note);
  }
  if (v.Via) {
    w.Key("via");
    detail::EncodeValue(w, *v.Via);
  }
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::Access>::Decode(Cursor& c, tarnwellapi::Access& v) {
  static constexpr std::string_view keys[] = {"by_host", "grants", "key", "note", "via"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.ByHost);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Grants);
      case 2:
        return tarnwellapi::detail::DecodeField(c, keys[2], v.Key);
      case 3:
        return tarnwellapi::detail::DecodeField(c, keys[3], v.Note);
      case 4:
        return tarnwellapi::detail::DecodeField(c, keys[4], v.Via);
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

void Codec<tarnwellapi::Value>::Encode(Writer& w, const tarnwellapi::Value& v) {
  if (v.union_.empty()) w.Null();
  else w.Raw(v.union_.text);
}

::zrk::Status Codec<tarnwellapi::Value>::Decode(Cursor& c, tarnwellapi::Value& v) {
  return c.ReadRaw(v.union_.text);
}

}  // namespace zrk::json

namespace zrk::tarnwellapi::detail {

void CollectSecrets(const ::zrk::tarnwellapi::Grant& v, std::vector<std::string>& out) {
  if (v.Token) {
    if (!(*v.Token).empty()) out.push_back((*v.Token));
  }
}

void CollectSecrets(const ::zrk::tarnwellapi::Route& v, std::vector<std::string>& out) {
  if (auto a = v.AsRouteGrant()) {
    CollectSecrets((*a), out);
  }
  if (auto a = v.AsRouteKey()) {
    if (!(*a).empty()) out.push_back((*a));
  }
}

void CollectSecrets(const ::zrk::tarnwellapi::Access& v, std::vector<std::string>& out) {
  if (v.ByHost) {
    for (const auto& e0 : (*v.ByHost)) {
      CollectSecrets(e0.second, out);
    }
  }
  if (v.Grants) {
    for (const auto& e0 : (*v.Grants)) {
      CollectSecrets(e0, out);
    }
  }
  if (!v.Key.empty()) out.push_back(v.Key);
  if (v.Note && *v.Note) {
    if (!(**v.Note).empty()) out.push_back((**v.Note));
  }
  if (v.Via) {
    CollectSecrets((*v.Via), out);
  }
}

}  // namespace zrk::tarnwellapi::detail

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

// ---- ThingPages ----

ThingPagesParams::ThingPagesParams() = default;
ThingPagesParams::ThingPagesParams(const ThingPagesParams&) = default;
ThingPagesParams::ThingPagesParams(ThingPagesParams&&) noexcept = default;
ThingPagesParams& ThingPagesParams::operator=(const ThingPagesParams&) = default;
ThingPagesParams& ThingPagesParams::operator=(ThingPagesParams&&) noexcept = default;
ThingPagesParams::~ThingPagesParams() = default;

ThingPagesHTTPResponse::ThingPagesHTTPResponse() = default;
ThingPagesHTTPResponse::ThingPagesHTTPResponse(const ThingPagesHTTPResponse&) = default;
ThingPagesHTTPResponse::ThingPagesHTTPResponse(ThingPagesHTTPResponse&&) noexcept = default;
ThingPagesHTTPResponse& ThingPagesHTTPResponse::operator=(const ThingPagesHTTPResponse&) = default;
ThingPagesHTTPResponse& ThingPagesHTTPResponse::operator=(ThingPagesHTTPResponse&&) noexcept = default;
ThingPagesHTTPResponse::~ThingPagesHTTPResponse() = default;

const ::zrk::tarnwellapi::ThingList* ThingPagesHTTPResponse::GetJSON200() const { return JSON200 ? &*JSON200 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewThingPagesRequest(std::string_view server, const ThingPagesParams* params) {
  detail::Query query;
  if (params) {
    if (params->Page) query.Add("page", *params->Page);
  }
  auto req = detail::NewRequest("GET", server, std::string("/things/pages"), query, std::nullopt, {});
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::ThingPages(const ::zrk::Context& ctx, const ThingPagesParams* params, const Editors& editors) {
  auto req = NewThingPagesRequest(Server, params);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<ThingPagesHTTPResponse> ParseThingPagesHTTPResponse(::zrk::http::Response rsp) {
  ThingPagesHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (json && status == 200) {
    if (auto s = detail::DecodeBody("ThingPages", 200, r.Body, r.JSON200.emplace()); !s) return ::zrk::Fail(s.error());
  } else if (json && status == 404) {
    if (auto s = detail::DecodeBody("ThingPages", 404, r.Body, r.JSON404.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<ThingPagesHTTPResponse> ParseThingPagesHTTPResponse(::zrk::http::Response rsp, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each) {
  static constexpr std::string_view path[] = {"data"};
  return detail::ParseEach<ThingPagesHTTPResponse>(std::move(rsp), "ThingPages", path, each, ParseThingPagesHTTPResponse);
}

::zrk::Expected<ThingPagesHTTPResponse> ClientWithResponses::ThingPagesEachWithResponse(const ::zrk::Context& ctx, const ThingPagesParams* params, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each, const Editors& editors) {
  auto rsp = Inner->ThingPages(ctx, params, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingPagesHTTPResponse(std::move(*rsp), each);
}

::zrk::Expected<ThingPagesHTTPResponse> ClientWithResponses::ThingPagesWithResponse(const ::zrk::Context& ctx, const ThingPagesParams* params, const Editors& editors) {
  auto rsp = Inner->ThingPages(ctx, params, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingPagesHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::ThingPages(const ::zrk::Context& ctx, const ThingPagesParams* params, const Editors& editors) {
  return Inner->ThingPages(ctx, params, editors);
}

}  // namespace zrk::tarnwellapi
