// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/files.hpp"

namespace zrk::tarnwellapi {

FileInfo::FileInfo() = default;
FileInfo::FileInfo(const FileInfo&) = default;
FileInfo::FileInfo(FileInfo&&) noexcept = default;
FileInfo& FileInfo::operator=(const FileInfo&) = default;
FileInfo& FileInfo::operator=(FileInfo&&) noexcept = default;
FileInfo::~FileInfo() = default;

}  // namespace zrk::tarnwellapi

namespace zrk::json {

void Codec<tarnwellapi::FileInfo>::Encode(Writer& w, const tarnwellapi::FileInfo& v) {
  w.BeginObject();
  if (v.Owner) {
    w.Key("owner");
    detail::EncodeValue(w, *v.Owner);
  }
  w.Key("path");
  detail::EncodeValue(w, v.Path);
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::FileInfo>::Decode(Cursor& c, tarnwellapi::FileInfo& v) {
  static constexpr std::string_view keys[] = {"owner", "path"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Owner);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Path);
      default:
        return c.Skip();
    }
  });
}

}  // namespace zrk::json

namespace zrk::tarnwellapi {

// ---- FileUpload ----

FileUploadParams::FileUploadParams() = default;
FileUploadParams::FileUploadParams(const FileUploadParams&) = default;
FileUploadParams::FileUploadParams(FileUploadParams&&) noexcept = default;
FileUploadParams& FileUploadParams::operator=(const FileUploadParams&) = default;
FileUploadParams& FileUploadParams::operator=(FileUploadParams&&) noexcept = default;
FileUploadParams::~FileUploadParams() = default;

FileUploadHTTPResponse::FileUploadHTTPResponse() = default;
FileUploadHTTPResponse::FileUploadHTTPResponse(const FileUploadHTTPResponse&) = default;
FileUploadHTTPResponse::FileUploadHTTPResponse(FileUploadHTTPResponse&&) noexcept = default;
FileUploadHTTPResponse& FileUploadHTTPResponse::operator=(const FileUploadHTTPResponse&) = default;
FileUploadHTTPResponse& FileUploadHTTPResponse::operator=(FileUploadHTTPResponse&&) noexcept = default;
FileUploadHTTPResponse::~FileUploadHTTPResponse() = default;

const ::zrk::tarnwellapi::FileInfo* FileUploadHTTPResponse::GetJSON200() const { return JSON200 ? &*JSON200 : nullptr; }
::zrk::Expected<::zrk::http::Request> NewFileUploadRequestWithBody(std::string_view server, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length) {
  auto nameSeg = detail::PathParam("name", name);
  if (!nameSeg) return ::zrk::Fail(nameSeg.error());
  detail::Query query;
  if (params) {
    if (params->Overwrite) query.Add("overwrite", *params->Overwrite);
  }
  auto req = detail::NewRequest("PUT", server, std::string("/files/") + *nameSeg, query, std::nullopt, contentType);
  if (req) detail::AttachStream(*req, std::move(body), length);
  if (req && params && params->AccessToken) detail::AddCookie(*req, "access_token", *params->AccessToken);
  return req;
}

::zrk::Expected<::zrk::http::Response> Client::FileUploadWithBody(const ::zrk::Context& ctx, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length, const Editors& editors) {
  auto req = NewFileUploadRequestWithBody(Server, name, params, contentType, std::move(body), length);
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

::zrk::Expected<FileUploadHTTPResponse> ParseFileUploadHTTPResponse(::zrk::http::Response rsp) {
  FileUploadHTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
  if (json && status == 200) {
    if (auto s = detail::DecodeBody("FileUpload", 200, r.Body, r.JSON200.emplace()); !s) return ::zrk::Fail(s.error());
  } else if (json && status == 404) {
    if (auto s = detail::DecodeBody("FileUpload", 404, r.Body, r.JSON404.emplace()); !s) return ::zrk::Fail(s.error());
  }
  return r;
}

::zrk::Expected<FileUploadHTTPResponse> ClientWithResponses::FileUploadWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length, const Editors& editors) {
  auto rsp = Inner->FileUploadWithBody(ctx, name, params, contentType, std::move(body), length, editors);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return ParseFileUploadHTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::FileUploadWithBody(const ::zrk::Context& ctx, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length, const Editors& editors) {
  return Inner->FileUploadWithBody(ctx, name, params, contentType, std::move(body), length, editors);
}

}  // namespace zrk::tarnwellapi
