// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#pragma once
// The clients of every operation. The parameter, body and response records
// are only declared here: include the area header of the operations used.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/tarnwellapi/frame.hpp"

namespace zrk::tarnwellapi {

struct Access;
struct FileReadHTTPResponse;
struct FileUploadHTTPResponse;
struct FileUploadParams;
struct GroupThingGetHTTPResponse;
struct GroupThingListHTTPResponse;
struct NoteSendHTTPResponse;
struct Thing;
struct ThingAccessSetHTTPResponse;
struct ThingCreateHTTPResponse;
struct ThingDeleteHTTPResponse;
struct ThingListHTTPResponse;
struct ThingListParams;
struct ThingPagesHTTPResponse;
struct ThingPagesParams;

// Every operation, in its raw form: the response is returned as it came.
class ClientInterface {
 public:
  virtual ~ClientInterface();

  virtual ::zrk::Expected<::zrk::http::Response> ThingList(const ::zrk::Context& ctx, const ThingListParams* params, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> ThingCreate(const ::zrk::Context& ctx, const ::zrk::tarnwellapi::Thing& body, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> ThingCreateWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> ThingPages(const ::zrk::Context& ctx, const ThingPagesParams* params, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> ThingDelete(const ::zrk::Context& ctx, std::string_view uid, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> ThingAccessSet(const ::zrk::Context& ctx, std::string_view uid, const ::zrk::tarnwellapi::Access& body, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> ThingAccessSetWithBody(const ::zrk::Context& ctx, std::string_view uid, std::string_view contentType, std::string body, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> GroupThingList(const ::zrk::Context& ctx, std::string_view group, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> GroupThingGet(const ::zrk::Context& ctx, std::string_view group, std::string_view uid, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> FileUploadWithBody(const ::zrk::Context& ctx, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> FileRead(const ::zrk::Context& ctx, std::string_view name, const Editors& editors = {}) = 0;
  virtual ::zrk::Expected<::zrk::http::Response> NoteSendWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {}) = 0;
};

// The generated client: the service's base URL, the sender and the
// client-wide request editors.
class Client : public ClientInterface {
 public:
  std::string Server;
  std::shared_ptr<::zrk::http::HttpRequestDoer> HTTPClient;
  Editors RequestEditors;

  Client();
  Client(const Client&);
  Client(Client&&) noexcept;
  Client& operator=(const Client&);
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Runs the client-wide editors, then the call's; the first failure stops.
  ::zrk::Status applyEditors(const ::zrk::Context& ctx, ::zrk::http::Request& req, const Editors& editors) const;

  ::zrk::Expected<::zrk::http::Response> ThingList(const ::zrk::Context& ctx, const ThingListParams* params, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> ThingCreate(const ::zrk::Context& ctx, const ::zrk::tarnwellapi::Thing& body, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> ThingCreateWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> ThingPages(const ::zrk::Context& ctx, const ThingPagesParams* params, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> ThingDelete(const ::zrk::Context& ctx, std::string_view uid, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> ThingAccessSet(const ::zrk::Context& ctx, std::string_view uid, const ::zrk::tarnwellapi::Access& body, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> ThingAccessSetWithBody(const ::zrk::Context& ctx, std::string_view uid, std::string_view contentType, std::string body, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> GroupThingList(const ::zrk::Context& ctx, std::string_view group, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> GroupThingGet(const ::zrk::Context& ctx, std::string_view group, std::string_view uid, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> FileUploadWithBody(const ::zrk::Context& ctx, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> FileRead(const ::zrk::Context& ctx, std::string_view name, const Editors& editors = {}) override;
  ::zrk::Expected<::zrk::http::Response> NoteSendWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {}) override;

 private:
  ::zrk::Expected<::zrk::http::Response> Send(const ::zrk::Context& ctx, ::zrk::http::Request req,
                                              const Editors& editors) const;
};

using ClientConfigFn = std::function<::zrk::Status(Client&)>;
ClientConfigFn WithHTTPClient(std::shared_ptr<::zrk::http::HttpRequestDoer> doer);
ClientConfigFn WithRequestEditorFn(RequestEditorFn fn);
::zrk::Expected<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientConfigFn>& opts = {});

// Every operation with its parsed response, beside the raw forms.
class ClientWithResponses : public ClientInterface {
 public:
  explicit ClientWithResponses(std::shared_ptr<ClientInterface> inner);
  ClientWithResponses(const ClientWithResponses&);
  ClientWithResponses(ClientWithResponses&&) noexcept;
  ClientWithResponses& operator=(const ClientWithResponses&);
  ClientWithResponses& operator=(ClientWithResponses&&) noexcept;
  ~ClientWithResponses() override;
  std::shared_ptr<ClientInterface> Inner;

  ::zrk::Expected<ThingListHTTPResponse> ThingListWithResponse(const ::zrk::Context& ctx, const ThingListParams* params, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> ThingList(const ::zrk::Context& ctx, const ThingListParams* params, const Editors& editors = {}) override;
  ::zrk::Expected<ThingCreateHTTPResponse> ThingCreateWithResponse(const ::zrk::Context& ctx, const ::zrk::tarnwellapi::Thing& body, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> ThingCreate(const ::zrk::Context& ctx, const ::zrk::tarnwellapi::Thing& body, const Editors& editors = {}) override;
  ::zrk::Expected<ThingCreateHTTPResponse> ThingCreateWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> ThingCreateWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {}) override;
  ::zrk::Expected<ThingPagesHTTPResponse> ThingPagesWithResponse(const ::zrk::Context& ctx, const ThingPagesParams* params, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> ThingPages(const ::zrk::Context& ctx, const ThingPagesParams* params, const Editors& editors = {}) override;
  ::zrk::Expected<ThingPagesHTTPResponse> ThingPagesEachWithResponse(const ::zrk::Context& ctx, const ThingPagesParams* params, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each, const Editors& editors = {});
  ::zrk::Expected<ThingDeleteHTTPResponse> ThingDeleteWithResponse(const ::zrk::Context& ctx, std::string_view uid, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> ThingDelete(const ::zrk::Context& ctx, std::string_view uid, const Editors& editors = {}) override;
  ::zrk::Expected<ThingAccessSetHTTPResponse> ThingAccessSetWithResponse(const ::zrk::Context& ctx, std::string_view uid, const ::zrk::tarnwellapi::Access& body, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> ThingAccessSet(const ::zrk::Context& ctx, std::string_view uid, const ::zrk::tarnwellapi::Access& body, const Editors& editors = {}) override;
  ::zrk::Expected<ThingAccessSetHTTPResponse> ThingAccessSetWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view uid, std::string_view contentType, std::string body, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> ThingAccessSetWithBody(const ::zrk::Context& ctx, std::string_view uid, std::string_view contentType, std::string body, const Editors& editors = {}) override;
  ::zrk::Expected<GroupThingListHTTPResponse> GroupThingListWithResponse(const ::zrk::Context& ctx, std::string_view group, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> GroupThingList(const ::zrk::Context& ctx, std::string_view group, const Editors& editors = {}) override;
  ::zrk::Expected<GroupThingListHTTPResponse> GroupThingListEachWithResponse(const ::zrk::Context& ctx, std::string_view group, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each, const Editors& editors = {});
  ::zrk::Expected<GroupThingGetHTTPResponse> GroupThingGetWithResponse(const ::zrk::Context& ctx, std::string_view group, std::string_view uid, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> GroupThingGet(const ::zrk::Context& ctx, std::string_view group, std::string_view uid, const Editors& editors = {}) override;
  ::zrk::Expected<FileUploadHTTPResponse> FileUploadWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> FileUploadWithBody(const ::zrk::Context& ctx, std::string_view name, const FileUploadParams* params, std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length, const Editors& editors = {}) override;
  ::zrk::Expected<FileReadHTTPResponse> FileReadWithResponse(const ::zrk::Context& ctx, std::string_view name, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> FileRead(const ::zrk::Context& ctx, std::string_view name, const Editors& editors = {}) override;
  ::zrk::Expected<NoteSendHTTPResponse> NoteSendWithBodyWithResponse(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {});
  ::zrk::Expected<::zrk::http::Response> NoteSendWithBody(const ::zrk::Context& ctx, std::string_view contentType, std::string body, const Editors& editors = {}) override;
};

::zrk::Expected<ClientWithResponses> NewClientWithResponses(std::string server,
                                                          const std::vector<ClientConfigFn>& opts = {});

}  // namespace zrk::tarnwellapi
