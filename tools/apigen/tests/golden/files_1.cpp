// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/files.hpp"

namespace zrk::tarnwellapi {

Unused::Unused() = default;
Unused::Unused(const Unused&) = default;
Unused::Unused(Unused&&) noexcept = default;
Unused& Unused::operator=(const Unused&) = default;
Unused& Unused::operator=(Unused&&) noexcept = default;
Unused::~Unused() = default;

}  // namespace zrk::tarnwellapi

namespace zrk::json {

void Codec<tarnwellapi::Unused>::Encode(Writer& w, const tarnwellapi::Unused& v) {
  w.BeginObject();
  if (v.Note) {
    w.Key("note");
    detail::EncodeValue(w, *v.Note);
  }
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::Unused>::Decode(Cursor& c, tarnwellapi::Unused& v) {
  static constexpr std::string_view keys[] = {"note"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Note);
      default:
        return c.Skip();
    }
  });
}

}  // namespace zrk::json

namespace zrk::tarnwellapi {

// ---- FileRead ----

FileReadHTTPResponse::FileReadHTTPResponse() = default;
FileReadHTTPResponse::FileReadHTTPResponse(const FileReadHTTPResponse&) = default;
FileReadHTTPResponse::FileReadHTTPResponse(FileReadHTTPResponse&&) noexcept = default;
FileReadHTTPResponse& FileReadHTTPResponse::operator=(const FileReadHTTPResponse&) = default;
FileReadHTTPResponse& FileReadHTTPResponse::operator=(FileReadHTTPResponse&&) noexcept = default;
FileReadHTTPResponse::~FileReadHTTPResponse() = default;

::zrk::Expected<::zrk::http::Request> NewFileReadRequest(std::string_view server, std::string_view name) {
  auto nameSeg = detail::PathParam("name", name);
  if (!nameSeg) return ::zrk::Fail(nameSeg.error());
  detail::Query query;
  auto req = detail::NewRequest("GET", server, std::string("/files/") + *nameSeg, query, std::nullopt, {});
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::FileRead(const ::zrk::Context& ctx, std::string_view name, const Editors& editors) {
  auto req = NewFileReadRequest(Server, name);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<FileReadHTTPResponse> ParseFileReadHTTPResponse(::zrk::http::Response rsp) {
  FileReadHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  return r;
}

::zrk::Expected<FileReadHTTPResponse> ClientWithResponses::FileReadWithResponse(const ::zrk::Context& ctx, std::string_view name, const Editors& editors) {
  auto rsp = Inner->FileRead(ctx, name, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseFileReadHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::FileRead(const ::zrk::Context& ctx, std::string_view name, const Editors& editors) {
  return Inner->FileRead(ctx, name, editors);
}

// ---- NoteSend ----

NoteSendHTTPResponse::NoteSendHTTPResponse() = default;
NoteSendHTTPResponse::NoteSendHTTPResponse(const NoteSendHTTPResponse&) = default;
NoteSendHTTPResponse::NoteSendHTTPResponse(NoteSendHTTPResponse&&) noexcept = default;
NoteSendHTTPResponse& NoteSendHTTPResponse::operator=(const NoteSendHTTPResponse&) = default;
NoteSendHTTPResponse& NoteSendHTTPResponse::operator=(NoteSendHTTPResponse&&) noexcept = default;
NoteSendHTTPResponse::~NoteSendHTTPResponse() = default;

::zrk::Expected<::zrk::http::Request> NewNoteSendRequestWithBody(std::string_view server, std::string_view contentType, std::string body) {
  detail::Query query;
  auto req = detail::NewRequest("POST", server, std::string("/notes"), query, std::move(body), contentType);
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::NoteSendWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors) {
  auto req = NewNoteSendRequestWithBody(Server, contentType, std::move(body));
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<NoteSendHTTPResponse> ParseNoteSendHTTPResponse(::zrk::http::Response rsp) {
  NoteSendHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (status == 204) {
    // no content: nothing to decode
  } else if (json && status == 404) {
    if (auto s = detail::DecodeBody("NoteSend", 404, r.Body, r.JSON404.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<NoteSendHTTPResponse> ClientWithResponses::NoteSendWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors) {
  auto rsp = Inner->NoteSendWithBody(ctx, contentType, std::move(body), editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseNoteSendHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::NoteSendWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors) {
  return Inner->NoteSendWithBody(ctx, contentType, std::move(body), editors);
}

}  // namespace zrk::tarnwellapi
