// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#pragma once
// Area files.yaml: its records and operations.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/tarnwellapi/common.hpp"

namespace zrk::tarnwellapi {

struct FileInfo;
struct Unused;

struct FileInfo {
  FileInfo();
  FileInfo(const FileInfo&);
  FileInfo(FileInfo&&) noexcept;
  FileInfo& operator=(const FileInfo&);
  FileInfo& operator=(FileInfo&&) noexcept;
  ~FileInfo();
  std::optional<::zrk::tarnwellapi::Owner> Owner{};  // "owner" (optional)
  std::string Path{};  // "path" (required)
};

struct Unused {
  Unused();
  Unused(const Unused&);
  Unused(Unused&&) noexcept;
  Unused& operator=(const Unused&);
  Unused& operator=(Unused&&) noexcept;
  ~Unused();
  std::optional<std::string> Note{};  // "note" (optional)
};

}  // namespace zrk::tarnwellapi

namespace zrk::json {

template <> struct Codec<tarnwellapi::FileInfo> {
  static void Encode(Writer& w, const tarnwellapi::FileInfo& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::FileInfo& v);
};
template <> struct Codec<tarnwellapi::Unused> {
  static void Encode(Writer& w, const tarnwellapi::Unused& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Unused& v);
};

}  // namespace zrk::json

namespace zrk::tarnwellapi {

// FileUpload PUT /files/{name}
// Parameters of FileUpload, sent in this order when set.
struct FileUploadParams {
  FileUploadParams();
  FileUploadParams(const FileUploadParams&);
  FileUploadParams(FileUploadParams&&) noexcept;
  FileUploadParams& operator=(const FileUploadParams&);
  FileUploadParams& operator=(FileUploadParams&&) noexcept;
  ~FileUploadParams();
  std::optional<bool> Overwrite;  // "overwrite"
  std::optional<std::string> AccessToken;  // cookie "access_token"
};

::zrk::Expected<::zrk::http::Request> NewFileUploadRequestWithBody(std::string_view server, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length);
struct FileUploadHTTPResponse : detail::ErrorMembers_404Problem {
  FileUploadHTTPResponse();
  FileUploadHTTPResponse(const FileUploadHTTPResponse&);
  FileUploadHTTPResponse(FileUploadHTTPResponse&&) noexcept;
  FileUploadHTTPResponse& operator=(const FileUploadHTTPResponse&);
  FileUploadHTTPResponse& operator=(FileUploadHTTPResponse&&) noexcept;
  ~FileUploadHTTPResponse();
  std::optional<::zrk::tarnwellapi::FileInfo> JSON200;
  const ::zrk::tarnwellapi::FileInfo* GetJSON200() const;
};

::zrk::Expected<FileUploadHTTPResponse> ParseFileUploadHTTPResponse(::zrk::http::Response rsp);

// FileRead GET /files/{name}
::zrk::Expected<::zrk::http::Request> NewFileReadRequest(std::string_view server, std::string_view name);
struct FileReadHTTPResponse : ResponseBase {
  FileReadHTTPResponse();
  FileReadHTTPResponse(const FileReadHTTPResponse&);
  FileReadHTTPResponse(FileReadHTTPResponse&&) noexcept;
  FileReadHTTPResponse& operator=(const FileReadHTTPResponse&);
  FileReadHTTPResponse& operator=(FileReadHTTPResponse&&) noexcept;
  ~FileReadHTTPResponse();
};

::zrk::Expected<FileReadHTTPResponse> ParseFileReadHTTPResponse(::zrk::http::Response rsp);

// NoteSend POST /notes
::zrk::Expected<::zrk::http::Request> NewNoteSendRequestWithBody(std::string_view server, std::string_view contentType, std::string body);
struct NoteSendHTTPResponse : detail::ErrorMembers_404Problem {
  NoteSendHTTPResponse();
  NoteSendHTTPResponse(const NoteSendHTTPResponse&);
  NoteSendHTTPResponse(NoteSendHTTPResponse&&) noexcept;
  NoteSendHTTPResponse& operator=(const NoteSendHTTPResponse&);
  NoteSendHTTPResponse& operator=(NoteSendHTTPResponse&&) noexcept;
  ~NoteSendHTTPResponse();
};

::zrk::Expected<NoteSendHTTPResponse> ParseNoteSendHTTPResponse(::zrk::http::Response rsp);

}  // namespace zrk::tarnwellapi
