// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/things.hpp"

namespace zrk::tarnwellapi {

ThingPage::ThingPage() = default;
ThingPage::ThingPage(const ThingPage&) = default;
ThingPage::ThingPage(ThingPage&&) noexcept = default;
ThingPage& ThingPage::operator=(const ThingPage&) = default;
ThingPage& ThingPage::operator=(ThingPage&&) noexcept = default;
ThingPage::~ThingPage() = default;

GroupThings::GroupThings() = default;
GroupThings::GroupThings(const GroupThings&) = default;
GroupThings::GroupThings(GroupThings&&) noexcept = default;
GroupThings& GroupThings::operator=(const GroupThings&) = default;
GroupThings& GroupThings::operator=(GroupThings&&) noexcept = default;
GroupThings::~GroupThings() = default;

Invalid::Invalid() = default;
Invalid::Invalid(const Invalid&) = default;
Invalid::Invalid(Invalid&&) noexcept = default;
Invalid& Invalid::operator=(const Invalid&) = default;
Invalid& Invalid::operator=(Invalid&&) noexcept = default;
Invalid::~Invalid() = default;

ThingList::ThingList() = default;
ThingList::ThingList(const ThingList&) = default;
ThingList::ThingList(ThingList&&) noexcept = default;
ThingList& ThingList::operator=(const ThingList&) = default;
ThingList& ThingList::operator=(ThingList&&) noexcept = default;
ThingList::~ThingList() = default;

}  // namespace zrk::tarnwellapi

namespace zrk::json {

void Codec<tarnwellapi::ThingPage>::Encode(Writer& w, const tarnwellapi::ThingPage& v) {
  w.BeginObject();
  w.Key("items");
  detail::EncodeValue(w, v.Items);
  if (v.Total) {
    w.Key("total");
    detail::EncodeValue(w, *v.Total);
  }
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::ThingPage>::Decode(Cursor& c, tarnwellapi::ThingPage& v) {
  static constexpr std::string_view keys[] = {"items", "total"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Items);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Total);
      default:
        return c.Skip();
    }
  });
}

void Codec<tarnwellapi::GroupThings>::Encode(Writer& w, const tarnwellapi::GroupThings& v) {
  w.BeginObject();
  w.Key("data");
  detail::EncodeValue(w, v.Data);
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::GroupThings>::Decode(Cursor& c, tarnwellapi::GroupThings& v) {
  static constexpr std::string_view keys[] = {"data"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Data);
      default:
        return c.Skip();
    }
  });
}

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

void Codec<tarnwellapi::ThingList>::Encode(Writer& w, const tarnwellapi::ThingList& v) {
  w.BeginObject();
  w.Key("data");
  detail::EncodeValue(w, v.Data);
  if (v.Next) {
    w.Key("next");
    detail::EncodeValue(w, *v.Next);
  }
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::ThingList>::Decode(Cursor& c, tarnwellapi::ThingList& v) {
  static constexpr std::string_view keys[] = {"data", "next"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Data);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Next);
      default:
        return c.Skip();
    }
  });
}

}  // namespace zrk::json

namespace zrk::tarnwellapi {

// ---- ThingDelete ----

ThingDeleteHTTPResponse::ThingDeleteHTTPResponse() = default;
ThingDeleteHTTPResponse::ThingDeleteHTTPResponse(const ThingDeleteHTTPResponse&) = default;
ThingDeleteHTTPResponse::ThingDeleteHTTPResponse(ThingDeleteHTTPResponse&&) noexcept = default;
ThingDeleteHTTPResponse& ThingDeleteHTTPResponse::operator=(const ThingDeleteHTTPResponse&) = default;
ThingDeleteHTTPResponse& ThingDeleteHTTPResponse::operator=(ThingDeleteHTTPResponse&&) noexcept = default;
ThingDeleteHTTPResponse::~ThingDeleteHTTPResponse() = default;

const ::zrk::tarnwellapi::Invalid* ThingDeleteHTTPResponse::GetJSON422() const { return JSON422 ? &*JSON422 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewThingDeleteRequest(std::string_view server, std::string_view uid) {
  auto uidSeg = detail::PathParam("uid", uid);
  if (!uidSeg) return ::zrk::Fail(uidSeg.error());
  detail::Query query;
  auto req = detail::NewRequest("DELETE", server, std::string("/things/") + *uidSeg, query, std::nullopt, {});
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::ThingDelete(const ::zrk::Context& ctx, std::string_view uid, const Editors& editors) {
  auto req = NewThingDeleteRequest(Server, uid);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<ThingDeleteHTTPResponse> ParseThingDeleteHTTPResponse(::zrk::http::Response rsp) {
  ThingDeleteHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (status == 204) {
    // no content: nothing to decode
  } else if (json && status == 422) {
    if (auto s = detail::DecodeBody("ThingDelete", 422, r.Body, r.JSON422.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<ThingDeleteHTTPResponse> ClientWithResponses::ThingDeleteWithResponse(const ::zrk::Context& ctx, std::string_view uid, const Editors& editors) {
  auto rsp = Inner->ThingDelete(ctx, uid, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingDeleteHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::ThingDelete(const ::zrk::Context& ctx, std::string_view uid, const Editors& editors) {
  return Inner->ThingDelete(ctx, uid, editors);
}

// ---- GroupThingList ----

GroupThingListHTTPResponse::GroupThingListHTTPResponse() = default;
GroupThingListHTTPResponse::GroupThingListHTTPResponse(const GroupThingListHTTPResponse&) = default;
GroupThingListHTTPResponse::GroupThingListHTTPResponse(GroupThingListHTTPResponse&&) noexcept = default;
GroupThingListHTTPResponse& GroupThingListHTTPResponse::operator=(const GroupThingListHTTPResponse&) = default;
GroupThingListHTTPResponse& GroupThingListHTTPResponse::operator=(GroupThingListHTTPResponse&&) noexcept = default;
GroupThingListHTTPResponse::~GroupThingListHTTPResponse() = default;

const ::zrk::tarnwellapi::GroupThings* GroupThingListHTTPResponse::GetJSON200() const { return JSON200 ? &*JSON200 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewGroupThingListRequest(std::string_view server, std::string_view group) {
  auto groupSeg = detail::PathParam("group", group);
  if (!groupSeg) return ::zrk::Fail(groupSeg.error());
  detail::Query query;
  auto req = detail::NewRequest("GET", server, std::string("/groups/") + *groupSeg + std::string("/things"), query, std::nullopt, {});
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::GroupThingList(const ::zrk::Context& ctx, std::string_view group, const Editors& editors) {
  auto req = NewGroupThingListRequest(Server, group);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<GroupThingListHTTPResponse> ParseGroupThingListHTTPResponse(::zrk::http::Response rsp) {
  GroupThingListHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (json && status == 200) {
    if (auto s = detail::DecodeBody("GroupThingList", 200, r.Body, r.JSON200.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<GroupThingListHTTPResponse> ParseGroupThingListHTTPResponse(::zrk::http::Response rsp, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each) {
  static constexpr std::string_view path[] = {"data", "items"};
  return detail::ParseEach<GroupThingListHTTPResponse>(std::move(rsp), "GroupThingList", path, each, ParseGroupThingListHTTPResponse);
}

::zrk::Expected<GroupThingListHTTPResponse> ClientWithResponses::GroupThingListEachWithResponse(const ::zrk::Context& ctx, std::string_view group, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each, const Editors& editors) {
  auto rsp = Inner->GroupThingList(ctx, group, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseGroupThingListHTTPResponse(std::move(*rsp), each);
}

::zrk::Expected<GroupThingListHTTPResponse> ClientWithResponses::GroupThingListWithResponse(const ::zrk::Context& ctx, std::string_view group, const Editors& editors) {
  auto rsp = Inner->GroupThingList(ctx, group, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseGroupThingListHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::GroupThingList(const ::zrk::Context& ctx, std::string_view group, const Editors& editors) {
  return Inner->GroupThingList(ctx, group, editors);
}

// ---- GroupThingGet ----

GroupThingGetHTTPResponse::GroupThingGetHTTPResponse() = default;
GroupThingGetHTTPResponse::GroupThingGetHTTPResponse(const GroupThingGetHTTPResponse&) = default;
GroupThingGetHTTPResponse::GroupThingGetHTTPResponse(GroupThingGetHTTPResponse&&) noexcept = default;
GroupThingGetHTTPResponse& GroupThingGetHTTPResponse::operator=(const GroupThingGetHTTPResponse&) = default;
GroupThingGetHTTPResponse& GroupThingGetHTTPResponse::operator=(GroupThingGetHTTPResponse&&) noexcept = default;
GroupThingGetHTTPResponse::~GroupThingGetHTTPResponse() = default;

const ::zrk::tarnwellapi::Thing* GroupThingGetHTTPResponse::GetJSON200() const { return JSON200 ? &*JSON200 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewGroupThingGetRequest(std::string_view server, std::string_view group, std::string_view uid) {
  auto groupSeg = detail::PathParam("group", group);
  if (!groupSeg) return ::zrk::Fail(groupSeg.error());
  auto uidSeg = detail::PathParam("uid", uid);
  if (!uidSeg) return ::zrk::Fail(uidSeg.error());
  detail::Query query;
  auto req = detail::NewRequest("GET", server, std::string("/groups/") + *groupSeg + std::string("/things/") + *uidSeg, query, std::nullopt, {});
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::GroupThingGet(const ::zrk::Context& ctx, std::string_view group, std::string_view uid, const Editors& editors) {
  auto req = NewGroupThingGetRequest(Server, group, uid);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<GroupThingGetHTTPResponse> ParseGroupThingGetHTTPResponse(::zrk::http::Response rsp) {
  GroupThingGetHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (json && status == 200) {
    if (auto s = detail::DecodeBody("GroupThingGet", 200, r.Body, r.JSON200.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<GroupThingGetHTTPResponse> ClientWithResponses::GroupThingGetWithResponse(const ::zrk::Context& ctx, std::string_view group, std::string_view uid, const Editors& editors) {
  auto rsp = Inner->GroupThingGet(ctx, group, uid, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseGroupThingGetHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::GroupThingGet(const ::zrk::Context& ctx, std::string_view group, std::string_view uid, const Editors& editors) {
  return Inner->GroupThingGet(ctx, group, uid, editors);
}

}  // namespace zrk::tarnwellapi
