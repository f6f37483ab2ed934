// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/things.hpp"

namespace zrk::tarnwellapi {

Thing::Thing() = default;
Thing::Thing(const Thing&) = default;
Thing::Thing(Thing&&) noexcept = default;
Thing& Thing::operator=(const Thing&) = default;
Thing& Thing::operator=(Thing&&) noexcept = default;
Thing::~Thing() = default;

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

void Codec<tarnwellapi::Thing>::Encode(Writer& w, const tarnwellapi::Thing& v) {
  w.BeginObject();
  if (v.Created) {
    w.Key("created");
    detail::EncodeValue(w, *v.Created);
  }
  if (!v.Extra.is_null()) {
    w.Key("extra");
    detail::EncodeValue(w, v.Extra);
  }
  if (v.Labels) {
    w.Key("labels");
    detail::EncodeValue(w, *v.Labels);
  }
  w.Key("name");
  detail::EncodeValue(w, v.Label);
  if (v.Note) {
    w.Key("note");
    detail::EncodeValue(w, *v.Note);
  }
  w.Key("owner");
  detail::EncodeValue(w, v.Owner);
  if (v.Size) {
    w.Key("size");
    detail::EncodeValue(w, *v.Size);
  }
  if (v.State) {
    w.Key("state");
    detail::EncodeValue(w, *v.State);
  }
  w.Key("tags");
  detail::EncodeValue(w, v.Tags);
  if (v.UID) {
    w.Key("uid");
    detail::EncodeValue(w, *v.UID);
  }
  w.Key("value");
  detail::EncodeValue(w, v.Value);
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::Thing>::Decode(Cursor& c, tarnwellapi::Thing& v) {
  static constexpr std::string_view keys[] = {"created", "extra", "labels", "name", "note", "owner", "size", "state", "tags", "uid", "value"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Created);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Extra);
      case 2:
        return tarnwellapi::detail::DecodeField(c, keys[2], v.Labels);
      case 3:
        return tarnwellapi::detail::DecodeField(c, keys[3], v.Label);
      case 4:
        return tarnwellapi::detail::DecodeField(c, keys[4], v.Note);
      case 5:
        return tarnwellapi::detail::DecodeField(c, keys[5], v.Owner);
      case 6:
        return tarnwellapi::detail::DecodeField(c, keys[6], v.Size);
      case 7:
        return tarnwellapi::detail::DecodeField(c, keys[7], v.State);
      case 8:
        return tarnwellapi::detail::DecodeField(c, keys[8], v.Tags);
      case 9:
        return tarnwellapi::detail::DecodeField(c, keys[9], v.UID);
      case 10:
        return tarnwellapi::detail::DecodeField(c, keys[10], v.Value.union_);
      default:
        return c.Skip();
    }
  });
}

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

// ---- ThingAccessSet ----

ThingAccessSetHTTPResponse::ThingAccessSetHTTPResponse() = default;
ThingAccessSetHTTPResponse::ThingAccessSetHTTPResponse(const ThingAccessSetHTTPResponse&) = default;
ThingAccessSetHTTPResponse::ThingAccessSetHTTPResponse(ThingAccessSetHTTPResponse&&) noexcept = default;
ThingAccessSetHTTPResponse& ThingAccessSetHTTPResponse::operator=(const ThingAccessSetHTTPResponse&) = default;
ThingAccessSetHTTPResponse& ThingAccessSetHTTPResponse::operator=(ThingAccessSetHTTPResponse&&) noexcept = default;
ThingAccessSetHTTPResponse::~ThingAccessSetHTTPResponse() = default;

const ::zrk::tarnwellapi::Invalid* ThingAccessSetHTTPResponse::GetJSON422() const { return JSON422 ? &*JSON422 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewThingAccessSetRequestWithBody(std::string_view server, std::string_view uid, std::string_view contentType, std::string body) {
  auto uidSeg = detail::PathParam("uid", uid);
  if (!uidSeg) return ::zrk::Fail(uidSeg.error());
  detail::Query query;
  auto req = detail::NewRequest("PUT", server, std::string("/things/") + *uidSeg + std::string("/access"), query, std::move(body), contentType);
  return req;
}

::zrk::Expected<::zrk::http::Request> NewThingAccessSetRequest(std::string_view server, std::string_view uid, const ::zrk::tarnwellapi::Access& body) {
  auto encoded = detail::EncodeBody(body);
  if (!encoded) return ::zrk::Fail(encoded.error());
  auto req = NewThingAccessSetRequestWithBody(server, uid, "application/json", std::move(*encoded));
  if (!req) return req;
  // The body's credentials: no quote of the answer shows them.
  detail::CollectSecrets(body, req->secrets);
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::ThingAccessSet(const ::zrk::Context& ctx, std::string_view uid, const ::zrk::tarnwellapi::Access& body, const Editors& editors) {
  auto req = NewThingAccessSetRequest(Server, uid, body);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<::zrk::http::Response> Client::ThingAccessSetWithBody(const ::zrk::Context& ctx, std::string_view uid, std::string_view contentType, std::string body, const Editors& editors) {
  auto req = NewThingAccessSetRequestWithBody(Server, uid, contentType, std::move(body));
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<ThingAccessSetHTTPResponse> ParseThingAccessSetHTTPResponse(::zrk::http::Response rsp) {
  ThingAccessSetHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (status == 204) {
    // no content: nothing to decode
  } else if (json && status == 422) {
    if (auto s = detail::DecodeBody("ThingAccessSet", 422, r.Body, r.JSON422.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<ThingAccessSetHTTPResponse> ClientWithResponses::ThingAccessSetWithResponse(const ::zrk::Context& ctx, std::string_view uid, const ::zrk::tarnwellapi::Access& body, const Editors& editors) {
  auto rsp = Inner->ThingAccessSet(ctx, uid, body, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingAccessSetHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::ThingAccessSet(const ::zrk::Context& ctx, std::string_view uid, const ::zrk::tarnwellapi::Access& body, const Editors& editors) {
  return Inner->ThingAccessSet(ctx, uid, body, editors);
}

::zrk::Expected<ThingAccessSetHTTPResponse> ClientWithResponses::ThingAccessSetWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view uid, std::string_view contentType, std::string body, const Editors& editors) {
  auto rsp = Inner->ThingAccessSetWithBody(ctx, uid, contentType, std::move(body), editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseThingAccessSetHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::ThingAccessSetWithBody(const ::zrk::Context& ctx, std::string_view uid, std::string_view contentType, std::string body, const Editors& editors) {
  return Inner->ThingAccessSetWithBody(ctx, uid, contentType, std::move(body), editors);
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
